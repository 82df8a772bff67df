#pragma once

// The platform's base64 decoder, behind DecodeBase64's checks of the form:
// OpenSSL on Linux; a plain loop on Windows, whose build has no OpenSSL.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto {

// Decodes groups already checked by DecodeBase64: whole groups of four
// characters of the standard alphabet, no line breaks, "=" only at the end.
Result<std::string> DecodeBase64Groups(std::string_view groups);

}  // namespace kelto
