#pragma once

// The head of an HTTP answer as the client hands it over: status, headers of
// the final answer (after redirects), declared length and final address.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto {

// Header fields with case-insensitive names; every value is kept, in the order
// received.
class Headers {
 public:
  void Add(std::string name, std::string value);
  // Replaces every value of `name` by `value`.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);

  // First value of `name`, or nullptr when absent.
  const std::string* Find(std::string_view name) const;
  // First value of `name`, or "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct ResponseHead {
  int statusCode = 0;
  // Code and reason as the status line gives them: "404 Not Found".
  std::string status;
  Headers headers;
  // Declared Content-Length, -1 when the answer does not declare one.
  int64_t contentLength = -1;
  // Address of the request that produced this answer, after any redirects;
  // empty when unknown.
  std::string finalUrl;
};

}  // namespace kelto
