/*
 * Turns a Retry-After value into a wait by trying it as a plain number first and as an HTTP date
 * second.
 */
#include "net/retry_after.h"

#include <charconv>

#include "base/strings.h"
#include "net/http_date.h"

namespace kelto {

std::optional<std::chrono::seconds> RetryAfterDelay(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
  value = TrimAsciiSpace(value);
  if (value.empty()) return std::nullopt;
  // A sign or a point fails this test, so "-5" goes on to the date parser instead of becoming a
  // negative wait.
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    int64_t seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // A number too large to hold is a wait far longer than anyone will honour.
    if (ec == std::errc::result_out_of_range) return std::chrono::seconds::max();
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  std::optional<std::chrono::system_clock::time_point> when = ParseHttpDate(value);
  if (!when) return std::nullopt;
  auto wait = *when - now;
  if (wait <= std::chrono::system_clock::duration::zero()) return std::chrono::seconds(0);
  // Rounds up so that the wait does not end before the date: 1.2 s left gives 2 s.
  return std::chrono::ceil<std::chrono::seconds>(wait);
}

}  // namespace kelto
