#pragma once

// UTF-8 <-> UTF-16 at the boundary of the Windows API, which takes and gives
// UTF-16 only. Windows builds only.

#include <string>
#include <string_view>

namespace kelto::platform {

// Invalid UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

}  // namespace kelto::platform
