#pragma once

// A browser session carried by a download: cookies for the cookie engine and
// further request headers (Referer, User-Agent, Authorization …).
//
// Cookies go to libcurl's cookie engine, which sends each one only where the
// cookie rules allow (domain, path, secure, expiry): after a redirect to
// another host a cookie of the first host is not sent there. Extra headers go
// on every request of a transfer, redirects included, except that libcurl
// keeps a Cookie or Authorization header of ours from another host.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kelto {

struct Cookie {
  std::string domain;              // without "#HttpOnly_"; a leading dot allowed
  bool includeSubdomains = false;  // false: this host only
  std::string path = "/";
  bool secure = false;             // https only
  int64_t expires = 0;             // Unix seconds; 0: for the session
  std::string name;
  std::string value;
  bool httpOnly = false;
  bool operator==(const Cookie&) const = default;
};

// What a download sends besides the engine's own fields, on its probe and on
// every range request. A header given here replaces the engine's field of
// the same name (User-Agent); Range and If-Range stay the engine's.
struct RequestSession {
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Cookie> cookies;

  bool empty() const { return headers.empty() && cookies.empty(); }
  // Whether it holds a login: cookies, or a Cookie or Authorization header.
  bool carriesLogin() const;
  bool operator==(const RequestSession&) const = default;
};

// The session as one JSON text, for a list that keeps it across restarts;
// and back (an empty session for a text that is not one).
std::string EncodeSession(const RequestSession& session);
RequestSession DecodeSession(std::string_view text);

// A Netscape cookies.txt (as curl, wget and aria2c read it): one cookie a
// line, seven fields separated by tabs (domain, subdomains flag, path,
// secure, expiry, name, value); "#HttpOnly_" before the domain marks an
// HTTP-only cookie; other lines starting with "#" and blank lines are skipped.
// The error names the first bad line (Chinese).
Result<std::vector<Cookie>> ParseCookiesTxt(std::string_view text);

// The cookie's line in that format, as libcurl's CURLOPT_COOKIELIST takes it.
std::string CookieLine(const Cookie& cookie);

// The cookies of a Cookie header ("a=1; b=2") that a browser sent for `url`:
// bound to that URL's host alone, every path, for the session. Pairs without
// "=" are skipped.
std::vector<Cookie> CookiesFromHeader(std::string_view header, std::string_view url);

// The session as a request straight to `target` may carry it, when the
// session was given for `link` and `target` is where the link led: a Cookie
// or Authorization header only to the link's own origin (scheme, host and
// port), as libcurl keeps them from another host across a redirect. Cookies
// for the cookie engine stay: it sends each only where it belongs.
RequestSession SessionFor(const RequestSession& session, std::string_view link, std::string_view target);

// Whether a cookie can be handed to the cookie engine: no tab, line break or
// other control character in any field, a domain and a name.
bool ValidCookie(const Cookie& cookie);

}  // namespace kelto
