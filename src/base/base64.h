#pragma once

// Base64 with the standard alphabet and "=" padding (RFC 4648).

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto {

// Decodes padded standard base64. Strict about the form: the length (CR and LF
// are skipped) must be a multiple of four, every other character must be of the
// alphabet, and "=" may only pad the last group. Unused low bits of the last
// character are not checked.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace kelto
