#pragma once

// Small text helpers for links as the HTTP client handles them.

#include <string>
#include <string_view>

namespace kelto {

// The link with the password of its user information replaced by "***"
// ("http://user:***@host/"), so that error texts never show it.
std::string RedactUrl(std::string_view url);

// The link with blanks and bytes outside ASCII percent-encoded after the
// authority, as they must travel in a request line; pasted links often carry
// both. An "@" of the user information other than the last is encoded too, so
// that libcurl ends the user information where this client does. Everything
// else is kept as given.
std::string EscapeUrlText(std::string_view url);

// "GET" -> "Get": the method as error texts name the operation.
std::string MethodTitle(std::string_view method);

}  // namespace kelto
