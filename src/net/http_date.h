#pragma once

// HTTP dates (RFC 9110 5.6.7): "Sun, 06 Nov 1994 08:49:37 GMT" and the two
// obsolete forms recipients still have to read.

#include <chrono>
#include <optional>
#include <string_view>

namespace kelto {

// The time `text` names; nothing when it is no date.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

}  // namespace kelto
