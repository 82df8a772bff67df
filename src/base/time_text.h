#pragma once

// Wall-clock times as text: RFC 3339 with nanoseconds and the local offset (the
// form stored in the progress files), its strict reader, and the local
// "year/month/day hour:minute:second" form of log lines.

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto {

using SystemTime = std::chrono::sys_time<std::chrono::nanoseconds>;

SystemTime Now();

// Seconds east of UTC of the local time zone at instant `t`.
int LocalUtcOffsetSeconds(SystemTime t);

// "2026-12-15T11:22:44.5+08:00": local offset ("Z" when it is zero), up to nine
// fraction digits with trailing zeros dropped, no fraction when it is zero.
std::string FormatRFC3339Nano(SystemTime t);
std::string FormatRFC3339Nano(SystemTime t, int offsetSeconds);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" strictly: every field
// in range, the day valid for its month, nothing before or after.
Result<SystemTime> ParseRFC3339(std::string_view text);

// "2026/12/15 11:22:44" in local time.
std::string FormatLocalDateTime(SystemTime t);

}  // namespace kelto
