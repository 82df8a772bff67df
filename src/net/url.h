#pragma once

// A URL parser for absolute links and relative references. An absolute link
// is read by libcurl, from the text the transfer hands it (EscapeUrlText), so
// that the engine and the request agree on the host, port and path: dot
// segments are removed, ports and numeric IPv4 hosts normalised, one to three
// slashes after the scheme accepted. On top of libcurl's reading the parse is
// strict where a download link can be harmful: control characters anywhere,
// malformed percent escapes in the path, user information or fragment, and
// escaped ASCII or reserved characters in a host name fail it.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto {

struct URL {
  std::string scheme;  // lower case; empty for a relative reference
  // What follows "scheme:" when it does not start with "/" ("mailto:a@b");
  // such a URL has no host and no path.
  std::string opaque;
  bool hasUserinfo = false;
  std::string username;  // decoded
  bool hasPassword = false;
  std::string password;  // decoded
  // "name" or "name:port"; an IPv6 literal keeps its brackets ("[::1]:8080").
  // Percent escapes of non-ASCII bytes are decoded.
  std::string host;
  // As requested, escapes kept (a relative reference's as written); empty
  // when the link has no path.
  std::string rawPath;
  std::string path;      // decoded
  std::string rawQuery;  // without the "?"
  std::string fragment;  // decoded, without the "#"

  // host without the port and without IPv6 brackets.
  std::string Hostname() const;
  // Digits after the host's port colon, or "".
  std::string Port() const;
};

Result<URL> ParseURL(std::string_view text);

// Decodes every "%XX" of one path segment; "+" stays "+". Fails on a "%" that
// is not followed by two hexadecimal digits.
Result<std::string> PathUnescape(std::string_view text);


}  // namespace kelto
