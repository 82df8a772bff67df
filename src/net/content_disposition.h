#pragma once

// Parser of "Content-Disposition" values (RFC 6266: RFC 2183 parameters with
// the extended values of RFC 2231 and RFC 5987).
//
// A value is a disposition type followed by ";"-separated parameters. Names
// are matched without regard to letter case; values are tokens or quoted
// strings. An extended parameter "name*" (charset'language'percent-encoded) is
// decoded when the charset is UTF-8 or US-ASCII and then replaces a plain
// "name"; numbered continuations "name*0", "name*1*", ... are joined in order.

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto {

struct ContentDisposition {
  std::string type;                           // lower case, e.g. "attachment"
  std::map<std::string, std::string> params;  // lower-case names, decoded values
};

// Fails when the type is missing or not a token, when a parameter is
// malformed, or when one parameter name occurs twice with different values.
Result<ContentDisposition> ParseContentDisposition(std::string_view value);

}  // namespace kelto
