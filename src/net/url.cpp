#include "net/url.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"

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

// "" or ":" followed by digits only.
bool validOptionalPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort[0] != ':') return false;
  return std::all_of(colonPort.begin() + 1, colonPort.end(), isDigit);
}

Result<std::string> parseIPv6Host(std::string_view host) {
  size_t close = host.rfind(']');
  if (close == std::string_view::npos) return Error("missing ']' in host");
  std::string_view colonPort = host.substr(close + 1);
  if (!validOptionalPort(colonPort)) return Errorf("invalid port \"%s\" after host", colonPort);

  std::string_view literal = host.substr(1, close - 1);
  std::string zone;
  if (size_t z = literal.find("%25"); z != std::string_view::npos) {
    Result<std::string> decoded = percentDecode(literal.substr(z + 3));
    if (!decoded.ok()) return decoded.error();
    zone = "%" + *decoded;
    literal = literal.substr(0, z);
  }
  bool wellFormed = literal.find(':') != std::string_view::npos &&
                    std::all_of(literal.begin(), literal.end(), [](char c) { return isHex(c) || c == ':' || c == '.'; });
  if (!wellFormed) return Errorf("invalid IP literal \"%s\" in host", host.substr(0, close + 1));
  return "[" + std::string(literal) + zone + "]" + std::string(colonPort);
}

// A registered name (or IPv4 address) with an optional port. Percent escapes
// are accepted only for non-ASCII bytes, as internationalised names need.
Result<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) return parseIPv6Host(host);

  size_t colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  std::string_view colonPort = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  if (!validOptionalPort(colonPort)) return Errorf("invalid port \"%s\" after host", colonPort);

  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%') {
      if (!validEscapeAt(name, i) || hexValue(name[i + 1]) < 8) return badEscape(name, i);
      out += static_cast<char>(hexValue(name[i + 1]) * 16 + hexValue(name[i + 2]));
      i += 2;
    } else if (static_cast<unsigned char>(c) < 0x80 && !isUnreservedOrSubDelim(c)) {
      return Errorf("invalid character \"%s\" in host name", std::string(1, c));
    } else {
      out += c;
    }
  }
  return out + std::string(colonPort);
}

Result<void> parseAuthority(std::string_view authority, URL& url) {
  size_t at = authority.rfind('@');
  Result<std::string> host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.error();
  url.host = std::move(host.value());
  if (at == std::string_view::npos) return {};

  std::string_view userinfo = authority.substr(0, at);
  bool valid = std::all_of(userinfo.begin(), userinfo.end(),
                           [](char c) { return isUnreservedOrSubDelim(c) || c == ':' || c == '%' || c == '@'; });
  if (!valid) return Error("invalid userinfo");
  size_t colon = userinfo.find(':');
  Result<std::string> username = percentDecode(userinfo.substr(0, colon));
  if (!username.ok()) return username.error();
  url.hasUserinfo = true;
  url.username = std::move(username.value());
  if (colon != std::string_view::npos) {
    Result<std::string> password = percentDecode(userinfo.substr(colon + 1));
    if (!password.ok()) return password.error();
    url.hasPassword = true;
    url.password = std::move(password.value());
  }
  return {};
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

  URL url;
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    Result<std::string> fragment = percentDecode(rest.substr(hash + 1));
    if (!fragment.ok()) return fragment.error();
    url.fragment = std::move(fragment.value());
    rest = rest.substr(0, hash);
  }

  Result<SchemeSplit> split = splitScheme(rest);
  if (!split.ok()) return split.error();
  url.scheme = ToLowerAscii(split->scheme);
  rest = split->rest;

  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    // "a:b" would read as a scheme; a relative reference must not look like one.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }

  // Without a scheme, "///x" is a path, not an empty authority.
  if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    Result<void> parsed = parseAuthority(authority.substr(0, slash), url);
    if (!parsed.ok()) return parsed.error();
  }

  Result<std::string> path = percentDecode(rest);
  if (!path.ok()) return path.error();
  url.rawPath = std::string(rest);
  url.path = std::move(path.value());
  return url;
}

Result<std::string> PathUnescape(std::string_view text) { return percentDecode(text); }

}  // namespace kelto
