#include "display/display_format.h"

#include <algorithm>

#include "base/format.h"

namespace kelto {
namespace {

// The unit is picked on the unrounded value, so a value just below a boundary
// prints as "1024.0" of the smaller unit.
template <size_t N>
std::string scaled(double v, const char* const (&units)[N]) {
  for (size_t i = 0; i < N; ++i) {
    v *= 1.0 / 1024;
    if (v < 1024 || i == N - 1) return Format("%.1f %s", v, units[i]);
  }
  return {};
}

struct Clock {
  int64_t h, m, s;
};

// Whole seconds, truncated toward zero, split into hours, minutes, seconds.
Clock clockOf(int64_t nanos) {
  constexpr int64_t second = 1000000000;
  double seconds = static_cast<double>(nanos / second) + static_cast<double>(nanos % second) / 1e9;
  auto total = static_cast<int64_t>(seconds);
  return {total / 3600, total % 3600 / 60, total % 60};
}

}  // namespace

std::string humanBytes(int64_t n) {
  if (n < 1024) return Format("%d B", n);
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
  return scaled(static_cast<double>(n), units);
}

std::string humanSpeed(double bytesPerSecond) {
  if (bytesPerSecond < 1024) return Format("%.0f B/s", bytesPerSecond);
  static const char* const units[] = {"KB/s", "MB/s", "GB/s"};
  return scaled(bytesPerSecond, units);
}

std::string humanDuration(int64_t nanos) {
  if (nanos <= 0) return "--";
  Clock c = clockOf(nanos);
  if (c.h > 0) return Format("%02d:%02d:%02d", c.h, c.m, c.s);
  return Format("%02d:%02d", c.m, c.s);
}

std::string outageText(int64_t waitedNanos, int64_t retryInNanos) {
  const std::string waited = Format("（已等待 %s）", humanDuration(std::max<int64_t>(waitedNanos, 1)));
  constexpr int64_t kSecond = 1'000'000'000;
  if (retryInNanos < kSecond) return "网络中断，正在重试" + waited;
  // Rounded up: "0 秒后" would never show, and the count never skips the wait's start.
  return Format("网络中断，%d 秒后重试", retryInNanos / kSecond + (retryInNanos % kSecond != 0 ? 1 : 0)) + waited;
}

std::string retryingText(int retries, const std::string& cause) {
  std::string text = Format("连接出错，正在重试（已重试 %d 次）", retries);
  if (!cause.empty()) text += "：" + cause;
  return text;
}

}  // namespace kelto
