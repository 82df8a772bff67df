/*
 * Moves a session between its in-memory form, JSON text, cookies.txt lines and a browser's Cookie
 * header. CookieLine and ParseCookiesTxt are two halves of one format: EncodeSession stores each
 * cookie as such a line, and DecodeSession joins the lines and parses them, so stored cookies pass
 * the same checks as an imported file. ValidCookie decides for both ways in: ParseCookiesTxt
 * refuses the whole text over one bad cookie, while CookiesFromHeader drops just that pair.
 */
#include "net/session.h"

#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/strings.h"
#include "net/url.h"

namespace kelto {
namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

bool hasControl(std::string_view text) {
  // The bytes are read as unsigned because a signed char from UTF-8 text would be negative and
  // count as a control character.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::optional<bool> parseFlag(std::string_view text) {
  if (EqualFoldAscii(text, "TRUE")) return true;
  if (EqualFoldAscii(text, "FALSE")) return false;
  return std::nullopt;
}

// The host of an http(s) URL, without user, port or brackets' content changed.
std::string hostOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // Cutting off the path and query first keeps an "@" or ":" in them from being taken for the end
  // of the user part or the start of the port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // An IPv6 literal holds colons itself, so it leaves before the port is cut: "[::1]:8080" gives
  // "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host comes out empty.
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return ToLowerAscii(rest.substr(0, rest.find(':')));
}

}  // namespace

bool RequestSession::carriesLogin() const {
  if (!cookies.empty()) return true;
  for (const auto& [name, value] : headers) {
    if (EqualFoldAscii(name, "Cookie") || EqualFoldAscii(name, "Authorization")) return true;
  }
  return false;
}

std::string EncodeSession(const RequestSession& session) {
  if (session.empty()) return "";
  nlohmann::json headers = nlohmann::json::array();
  // Each header becomes a two-element array, so order and repeated names survive, which an object
  // keyed by name would not keep.
  for (const auto& [name, value] : session.headers) headers.push_back({name, value});
  nlohmann::json cookies = nlohmann::json::array();
  for (const Cookie& c : session.cookies) cookies.push_back(CookieLine(c));
  // Header and cookie bytes need not be valid UTF-8, on which dump throws by default. With
  // replace, such bytes become U+FFFD, so that value does not come back unchanged.
  return nlohmann::json{{"headers", headers}, {"cookies", cookies}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RequestSession DecodeSession(std::string_view text) {
  RequestSession session;
  if (text.empty()) return session;
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    for (const auto& h : j.at("headers")) {
      session.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    }
    std::string lines;
    for (const auto& c : j.at("cookies")) lines += c.get<std::string>() + "\n";
    Result<std::vector<Cookie>> cookies = ParseCookiesTxt(lines);
    // Headers already read are dropped too: a damaged text gives an empty session, not half of
    // one.
    if (!cookies) return {};
    session.cookies = std::move(*cookies);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return session;
}

Result<std::vector<Cookie>> ParseCookiesTxt(std::string_view text) {
  std::vector<Cookie> cookies;
  // A byte order mark would otherwise hide the "#" of a first comment line or become part of the
  // first domain.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Cookie c;
    // Must be tested before the plain "#" below, or HTTP-only cookies would be skipped as
    // comments.
    if (line.starts_with(kHttpOnlyPrefix)) {
      c.httpOnly = true;
      line.remove_prefix(kHttpOnlyPrefix.size());
    } else if (line.starts_with("#") || TrimAsciiSpace(line).empty()) {
      continue;
    }
    std::vector<std::string_view> fields = Split(line, '\t');
    // A cookie with an empty value may lack its last tab.
    if (fields.size() == 6) fields.push_back("");
    if (fields.size() != 7) return Errorf("Cookie 文件第 %d 行不是 7 个以制表符分隔的字段", lineNumber);
    std::optional<bool> sub = parseFlag(fields[1]);
    std::optional<bool> secure = parseFlag(fields[3]);
    int64_t expires = 0;
    auto [ptr, ec] = std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), expires);
    // from_chars stops at the first character that is no digit, so the check on ptr is what
    // refuses "12x".
    if (!sub || !secure || ec != std::errc() || ptr != fields[4].data() + fields[4].size() || expires < 0) {
      return Errorf("Cookie 文件第 %d 行的字段无效", lineNumber);
    }
    c.domain = std::string(fields[0]);
    c.includeSubdomains = *sub;
    // ValidCookie refuses an empty path, so it becomes "/" before the check.
    c.path = fields[2].empty() ? "/" : std::string(fields[2]);
    c.secure = *secure;
    c.expires = expires;
    c.name = std::string(fields[5]);
    c.value = std::string(fields[6]);
    if (!ValidCookie(c)) return Errorf("Cookie 文件第 %d 行的字段无效", lineNumber);
    cookies.push_back(std::move(c));
  }
  return cookies;
}

std::string CookieLine(const Cookie& c) {
  return Format("%s%s\t%s\t%s\t%s\t%d\t%s\t%s", c.httpOnly ? kHttpOnlyPrefix : "", c.domain,
                c.includeSubdomains ? "TRUE" : "FALSE", c.path, c.secure ? "TRUE" : "FALSE", c.expires, c.name,
                c.value);
}

RequestSession SessionFor(const RequestSession& session, std::string_view link, std::string_view target) {
  Result<URL> from = ParseURL(link);
  Result<URL> to = ParseURL(target);
  // A link or target that does not parse counts as a different origin, so the login headers are
  // dropped.
  if (from.ok() && to.ok() && from->scheme == to->scheme && EqualFoldAscii(from->Hostname(), to->Hostname()) &&
      from->Port() == to->Port()) {
    return session;
  }
  RequestSession kept = session;
  std::erase_if(kept.headers, [](const auto& field) {
    return EqualFoldAscii(field.first, "Cookie") || EqualFoldAscii(field.first, "Authorization");
  });
  return kept;
}

std::vector<Cookie> CookiesFromHeader(std::string_view header, std::string_view url) {
  std::vector<Cookie> cookies;
  const std::string host = hostOf(url);
  if (host.empty()) return cookies;
  for (std::string_view pair : Split(header, ';')) {
    pair = TrimAsciiSpace(pair);
    const size_t eq = pair.find('=');
    // Splitting at the first "=" leaves later ones in the value: "a=b=c" gives the name "a" and
    // the value "b=c". A pair with nothing before "=" is skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    Cookie c;
    c.domain = host;
    c.name = std::string(TrimAsciiSpace(pair.substr(0, eq)));
    c.value = std::string(TrimAsciiSpace(pair.substr(eq + 1)));
    if (ValidCookie(c)) cookies.push_back(std::move(c));
  }
  return cookies;
}

bool ValidCookie(const Cookie& c) {
  // The test for an empty domain also guards the call of front() at the end. An empty value is
  // allowed.
  if (c.domain.empty() || c.name.empty() || c.path.empty()) return false;
  for (const std::string* field : {&c.domain, &c.path, &c.name, &c.value}) {
    if (hasControl(*field)) return false;
  }
  // A blank in a domain or a name cannot be sent; a leading "#" would read
  // as a comment.
  return c.domain.find(' ') == std::string::npos && c.name.find(' ') == std::string::npos &&
         c.domain.front() != '#';
}

}  // namespace kelto
