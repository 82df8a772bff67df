#pragma once

// The wait a server asks for in a Retry-After header (RFC 9110 10.2.3):
// a number of seconds, or an HTTP date.

#include <chrono>
#include <optional>
#include <string_view>

namespace kelto {

// The wait from `now` that `value` asks for; a date in the past gives 0.
// Nothing for a value that is neither a whole number of seconds nor a date.
std::optional<std::chrono::seconds> RetryAfterDelay(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

}  // namespace kelto
