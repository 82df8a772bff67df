#include "net/content_range.h"

#include <charconv>

#include "base/strings.h"

namespace kelto {

namespace {

int64_t firstByte(std::string_view value) {
  value = TrimAsciiSpace(value);
  if (!StartsWith(value, "bytes ")) return -1;
  value.remove_prefix(6);
  int64_t first = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), first);
  // The end is tested before `*end` is read. "bytes 100-199/500" stops at the "-" and gives 100;
  // "bytes 100" gives -1.
  if (ec != std::errc() || end == value.data() + value.size() || *end != '-') return -1;
  return first;
}

int64_t completeLength(std::string_view value) {
  size_t slash = value.rfind('/');
  if (slash == std::string_view::npos) return -1;
  std::string_view total = TrimAsciiSpace(value.substr(slash + 1));
  if (total.empty() || total == "*") return -1;
  int64_t n = 0;
  const char* last = total.data() + total.size();
  // from_chars takes a leading "-" but not "+", matching a signed decimal.
  auto [ptr, ec] = std::from_chars(total.data(), last, n, 10);
  // The number must fill the text, so "500x" is refused, as is an overflow.
  if (ec != std::errc() || ptr != last) return -1;
  return n;
}

}  // namespace

ContentRange parseContentRange(std::string_view value) { return {firstByte(value), completeLength(value)}; }

}  // namespace kelto
