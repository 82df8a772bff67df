#include "net/url_text.h"

#include "base/strings.h"

namespace kelto {

namespace {

// Start and end of the authority ("user:pw@host:port"), or npos when the text
// has no "scheme://".
std::pair<size_t, size_t> authoritySpan(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {std::string_view::npos, std::string_view::npos};
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  return {start, end};
}

}  // namespace

std::string RedactUrl(std::string_view url) {
  auto [start, end] = authoritySpan(url);
  if (start == std::string_view::npos) return std::string(url);
  std::string_view authority = url.substr(start, end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

std::string EscapeUrlText(std::string_view url) {
  auto [start, end] = authoritySpan(url);
  size_t from = start == std::string_view::npos ? 0 : end;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (start != std::string_view::npos) {
    // libcurl ends the user information at the first "@"; a password holding
    // "@" is read to the last one, as browsers and RedactUrl read it.
    std::string_view authority = url.substr(start, end - start);
    size_t lastAt = authority.rfind('@');
    out = url.substr(0, start);
    for (size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '@' && i != lastAt) {
        out += "%40";
      } else {
        out += authority[i];
      }
    }
  }
  for (size_t i = from; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (c == ' ' || c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string MethodTitle(std::string_view method) {
  std::string out = ToLowerAscii(method);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace kelto
