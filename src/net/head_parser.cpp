/*
 * Builds a response head from lines fed one at a time. A status line starts a fresh head, each
 * field waits in `pending_` until the next line shows whether it is continued, and an empty line
 * stores the last field and makes Feed return true. When several heads follow one another, each
 * new status line discards the one before. DeclaredContentLength works apart from this state, on
 * headers already collected.
 */
#include "net/head_parser.h"

#include <charconv>

#include "base/strings.h"

namespace kelto {

namespace {

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Content-Length values: every value must be the same non-negative decimal.
int64_t parseContentLength(const Headers& headers) {
  std::vector<std::string> values = headers.Values("Content-Length");
  if (values.empty()) return -1;
  int64_t result = -1;
  for (const std::string& raw : values) {
    std::string_view text = TrimAsciiSpace(raw);
    int64_t n = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The number must fill the text: "5, 5" and "-5" both make the length unknown (-1).
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || n < 0) return -1;
    // Repeated equal values are accepted; 100 and 200 together give -1.
    if (result >= 0 && n != result) return -1;
    result = n;
  }
  return result;
}

}  // namespace

std::optional<StatusLine> ParseStatusLine(std::string_view line) {
  line = withoutLineEnd(line);
  if (!StartsWith(line, "HTTP/")) return std::nullopt;
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(blank);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.size() < 3) return std::nullopt;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    char c = rest[static_cast<size_t>(i)];
    if (c < '0' || c > '9') return std::nullopt;
    code = code * 10 + (c - '0');
  }
  // The code has exactly three digits: "200" and "200 OK" pass, "2000" does not. The stored status
  // keeps code and reason together.
  if (rest.size() > 3 && rest[3] != ' ') return std::nullopt;
  return StatusLine{code, std::string(rest)};
}

bool HeadParser::Feed(std::string_view line) {
  line = withoutLineEnd(line);
  // Tested before the state check below, so that a new head can begin after a complete one.
  if (std::optional<StatusLine> status = ParseStatusLine(line)) {
    head_ = ResponseHead();
    head_.statusCode = status->code;
    head_.status = std::move(status->status);
    pending_.reset();
    started_ = true;
    complete_ = false;
    return false;
  }
  if (!started_ || complete_) return false;
  if (line.empty()) {
    flushPending();
    complete_ = true;
    return true;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the previous field's value.
    if (pending_) {
      pending_->second += ' ';
      pending_->second += TrimAsciiSpace(line);
    }
    return false;
  }
  // Done before the line is checked, so a fold after a malformed line finds nothing pending and is
  // dropped instead of joining an older field.
  flushPending();
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view name = line.substr(0, colon);
  if (name.find_first_of(" \t") != std::string_view::npos) return false;
  pending_.emplace(std::string(name), std::string(TrimAsciiSpace(line.substr(colon + 1))));
  return false;
}

void HeadParser::flushPending() {
  if (!pending_) return;
  head_.headers.Add(std::move(pending_->first), std::move(pending_->second));
  // Moving the strings out leaves the optional engaged; without the reset the next flush would add
  // the field again.
  pending_.reset();
}

int64_t DeclaredContentLength(std::string_view method, int statusCode, const Headers& headers) {
  // Comes first because a HEAD answer declares the length a GET would have, even though it has no
  // body itself.
  if (EqualFoldAscii(method, "HEAD")) return parseContentLength(headers);
  if (statusCode / 100 == 1 || statusCode == 204 || statusCode == 304) return 0;
  for (const std::string& coding : headers.Values("Transfer-Encoding")) {
    // Any coding but "identity" hides the body's length, so Content-Length is not consulted.
    if (!EqualFoldAscii(TrimAsciiSpace(coding), "identity")) return -1;
  }
  return parseContentLength(headers);
}

}  // namespace kelto
