#pragma once

// The process log: one line per event, prefixed with the local date and time
// ("2026/12/15 11:22:44 message"). Lines go to standard error unless a sink is
// set. Thread-safe.

#include <functional>
#include <string>
#include <string_view>

#include "base/format.h"

namespace kelto {

// Replaces where lines go (nullptr restores standard error). The sink receives
// the whole line without its line break.
void SetLogSink(std::function<void(std::string_view line)> sink);

void LogLine(std::string_view message);

template <typename... Args>
void Logf(std::string_view format, const Args&... args) {
  LogLine(Format(format, args...));
}

}  // namespace kelto
