#include "net/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "net/url_text.h"

namespace kelto {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Unreserved and sub-delimiter characters of RFC 3986, which a host name and
// user information may hold as they are.
bool isUnreservedOrSubDelim(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  static constexpr std::string_view kOthers = "-._~!$&'()*+,;=";
  return kOthers.find(c) != std::string_view::npos;
}

bool hasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// The escape starting at text[i] when it is well formed.
bool validEscapeAt(std::string_view text, size_t i) {
  return i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]);
}

Error badEscape(std::string_view text, size_t i) {
  return Errorf("invalid URL escape \"%s\"", text.substr(i, 3));
}

Result<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (!validEscapeAt(text, i)) return badEscape(text, i);
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

// One link as libcurl reads it.
class CurlUrl {
 public:
  CurlUrl() : handle_(curl_url()) {}
  ~CurlUrl() { curl_url_cleanup(handle_); }
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  Result<void> Set(const std::string& text) {
    if (handle_ == nullptr) return Error("out of memory");
    CURLUcode rc = curl_url_set(handle_, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return Error(curl_url_strerror(rc));
    return {};
  }

  // The part as libcurl keeps it (escapes kept, the host decoded), or nullopt
  // when the link has none.
  std::optional<std::string> Get(CURLUPart part) const {
    char* value = nullptr;
    if (curl_url_get(handle_, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  }

 private:
  CURLU* handle_;
};

// Decodes an optional part strictly; nullopt stays nullopt.
Result<std::optional<std::string>> decodePart(const std::optional<std::string>& raw) {
  if (!raw) return std::optional<std::string>();
  Result<std::string> decoded = percentDecode(*raw);
  if (!decoded.ok()) return decoded.error();
  return std::optional<std::string>(std::move(decoded.value()));
}

Result<void> readUserinfo(const CurlUrl& curl, URL& url) {
  Result<std::optional<std::string>> username = decodePart(curl.Get(CURLUPART_USER));
  if (!username.ok()) return username.error();
  Result<std::optional<std::string>> password = decodePart(curl.Get(CURLUPART_PASSWORD));
  if (!password.ok()) return password.error();
  url.hasUserinfo = username->has_value() || password->has_value();
  url.username = username->value_or("");
  url.hasPassword = password->has_value();
  url.password = password->value_or("");
  return {};
}

// "name", "name:port" or "[literal%zone]:port" from libcurl's parts.
std::string hostOf(const CurlUrl& curl) {
  std::string host = curl.Get(CURLUPART_HOST).value_or("");
  if (std::optional<std::string> zone = curl.Get(CURLUPART_ZONEID); zone && host.ends_with(']')) {
    host.insert(host.size() - 1, "%" + *zone);
  }
  if (std::optional<std::string> port = curl.Get(CURLUPART_PORT)) host += ":" + *port;
  return host;
}

struct AuthorityText {
  std::string_view userinfoAndHost;  // between the slashes and the path
  bool hasPath = false;              // a "/" follows the authority
};

// The authority of a link libcurl accepted, found as libcurl finds it: after
// the scheme's colon and its slashes, up to "/", "?" or "#".
AuthorityText authorityOf(std::string_view link) {
  std::string_view rest = link.substr(link.find(':') + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
  size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  return {rest.substr(0, end), end < rest.size() && rest[end] == '/'};
}

// libcurl decodes any escape in a host name and lets a few reserved characters
// through; a registered name may only escape non-ASCII bytes, as
// internationalised names need, and hold unreserved and sub-delimiter
// characters. IP literals are libcurl's to check.
Result<void> checkHostName(std::string_view userinfoAndHost) {
  std::string_view host = userinfoAndHost.substr(userinfoAndHost.rfind('@') + 1);  // npos + 1 == 0
  if (host.starts_with('[')) return {};
  std::string_view name = host.substr(0, host.find(':'));
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%') {
      if (!validEscapeAt(name, i) || hexValue(name[i + 1]) < 8) return badEscape(name, i);
      i += 2;
    } else if (static_cast<unsigned char>(c) < 0x80 && !isUnreservedOrSubDelim(c)) {
      return Errorf("invalid character \"%s\" in host name", std::string(1, c));
    }
  }
  return {};
}

// The user information's characters libcurl lets through that RFC 3986 does
// not ('"', '[', ...).
Result<void> checkUserinfo(std::string_view userinfoAndHost) {
  size_t at = userinfoAndHost.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = userinfoAndHost.substr(0, at);
  bool valid = std::all_of(userinfo.begin(), userinfo.end(),
                           [](char c) { return isUnreservedOrSubDelim(c) || c == ':' || c == '%'; });
  if (!valid) return Error("invalid userinfo");
  return {};
}

Result<void> readPathQueryFragment(const CurlUrl& curl, bool hasPath, URL& url) {
  // libcurl gives "/" to a link without a path; such a link has none here.
  url.rawPath = hasPath ? curl.Get(CURLUPART_PATH).value_or("") : "";
  Result<std::string> path = percentDecode(url.rawPath);
  if (!path.ok()) return path.error();
  url.path = std::move(path.value());
  url.rawQuery = curl.Get(CURLUPART_QUERY).value_or("");
  Result<std::optional<std::string>> fragment = decodePart(curl.Get(CURLUPART_FRAGMENT));
  if (!fragment.ok()) return fragment.error();
  url.fragment = fragment->value_or("");
  return {};
}

// "scheme://..." (or "scheme:/..."), read from the text the transfer requests.
Result<URL> parseWithCurl(std::string_view text) {
  std::string request = EscapeUrlText(text);
  CurlUrl curl;
  if (Result<void> set = curl.Set(request); !set.ok()) return set.error();

  AuthorityText authority = authorityOf(request);
  if (Result<void> host = checkHostName(authority.userinfoAndHost); !host.ok()) return host.error();
  if (Result<void> userinfo = checkUserinfo(authority.userinfoAndHost); !userinfo.ok()) return userinfo.error();

  URL url;
  url.scheme = ToLowerAscii(curl.Get(CURLUPART_SCHEME).value_or(""));
  url.host = hostOf(curl);
  if (Result<void> userinfo = readUserinfo(curl, url); !userinfo.ok()) return userinfo.error();
  if (Result<void> rest = readPathQueryFragment(curl, authority.hasPath, url); !rest.ok()) return rest.error();
  return url;
}

struct SchemeSplit {
  std::string_view scheme;  // empty when the text has none
  std::string_view rest;
};

// A scheme is a letter followed by letters, digits, "+", "-" or ".", ended by
// ":". Anything else before the first ":" means the text has no scheme.
Result<SchemeSplit> splitScheme(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      return SchemeSplit{text.substr(0, i), text.substr(i + 1)};
    }
    break;
  }
  return SchemeSplit{{}, text};
}

// Takes "#fragment" and "?query" off the end of rest into url.
Result<void> takeQueryAndFragment(std::string_view& rest, URL& url) {
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    Result<std::string> fragment = percentDecode(rest.substr(hash + 1));
    if (!fragment.ok()) return fragment.error();
    url.fragment = std::move(fragment.value());
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  return {};
}

// "scheme:" followed by anything but "/": no host and no path, nothing a
// transfer could request.
Result<URL> parseOpaque(std::string_view scheme, std::string_view rest) {
  URL url;
  url.scheme = ToLowerAscii(scheme);
  if (Result<void> taken = takeQueryAndFragment(rest, url); !taken.ok()) return taken.error();
  url.opaque = std::string(rest);
  return url;
}

// A reference without a scheme: "//host/path" is read as the same link with
// one; anything else is a path, kept as written.
Result<URL> parseReference(std::string_view text) {
  if (text.starts_with("//") && !text.starts_with("///")) {
    Result<URL> url = parseWithCurl("http:" + std::string(text));
    if (url.ok()) url->scheme.clear();
    return url;
  }
  URL url;
  std::string_view rest = text;
  if (Result<void> taken = takeQueryAndFragment(rest, url); !taken.ok()) return taken.error();
  // "a:b" would read as a scheme; a relative reference must not look like one.
  if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
    return Error("first path segment in URL cannot contain colon");
  }
  Result<std::string> path = percentDecode(rest);
  if (!path.ok()) return path.error();
  url.rawPath = std::string(rest);
  url.path = std::move(path.value());
  return url;
}

}  // namespace

std::string URL::Hostname() const {
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return host.substr(0, host.find(':'));
}

std::string URL::Port() const {
  size_t from = host.starts_with('[') ? host.find(']') : 0;
  if (from == std::string::npos) return {};
  size_t colon = host.find(':', from);
  return colon == std::string::npos ? std::string() : host.substr(colon + 1);
}

Result<URL> ParseURL(std::string_view text) {
  if (hasControlByte(text)) return Error("invalid control character in URL");
  Result<SchemeSplit> split = splitScheme(text);
  if (!split.ok()) return split.error();
  if (split->scheme.empty()) return parseReference(text);
  if (!split->rest.starts_with('/')) return parseOpaque(split->scheme, split->rest);
  return parseWithCurl(text);
}

Result<std::string> PathUnescape(std::string_view text) { return percentDecode(text); }

}  // namespace kelto
