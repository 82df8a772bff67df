#pragma once

// Builds a ResponseHead from the raw head lines libcurl hands the header
// callback: the status line, one line per field, then the blank line. Interim
// answers (100 Continue) and followed redirects each start a fresh head, so
// the head left at the end belongs to the last answer seen.

#include <cstdint>
#include <optional>
#include <string_view>

#include "net/response_head.h"

namespace kelto {

class HeadParser {
 public:
  // Feeds one line, with or without its CR LF. Returns true when the line
  // completed a head (the blank line after a status line).
  bool Feed(std::string_view line);

  // True between the blank line of a head and the next status line.
  bool complete() const { return complete_; }
  const ResponseHead& head() const { return head_; }
  ResponseHead TakeHead() { return std::move(head_); }

 private:
  void flushPending();

  ResponseHead head_;
  // The last field, kept back until the next line shows it is not folded on.
  std::optional<std::pair<std::string, std::string>> pending_;
  bool started_ = false;
  bool complete_ = false;
};

// "HTTP/1.1 404 Not Found" -> code 404 and status "404 Not Found": the status
// is the line after the protocol, as the server wrote it. nullopt when the
// line is no HTTP/1.x status line.
struct StatusLine {
  int code = 0;
  std::string status;
};
std::optional<StatusLine> ParseStatusLine(std::string_view line);

// The length an answer declares for its body: the Content-Length of a HEAD
// answer (-1 when absent); 0 for 1xx, 204 and 304 answers; -1 for a chunked
// body or one without a usable Content-Length; else the declared value.
int64_t DeclaredContentLength(std::string_view method, int statusCode, const Headers& headers);

}  // namespace kelto
