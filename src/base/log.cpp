/*
 * Stamps each message and hands it to the sink or standard error. One mutex covers both replacing
 * and calling the sink, so lines come out one at a time.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>

#include "base/time_text.h"

namespace kelto {
namespace {
std::mutex& logMutex() {
  static std::mutex mu;
  return mu;
}
std::function<void(std::string_view)>& logSink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}
}  // namespace

void SetLogSink(std::function<void(std::string_view line)> sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  logSink() = std::move(sink);
}

void LogLine(std::string_view message) {
  std::string line = FormatLocalDateTime(Now()) + " " + std::string(message);
  std::lock_guard<std::mutex> lock(logMutex());
  if (logSink()) {
    // Runs with the non-recursive mutex held, so a sink must not log or call SetLogSink itself.
    logSink()(line);
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kelto
