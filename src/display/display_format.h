#pragma once

// Short texts for sizes, speeds and times on the task cards and the status
// bar. Sizes use multiples of 1024. Pure functions; any thread.

#include <cstdint>
#include <string>

namespace kelto {

// "%d B" below 1024, else "%.1f KB" … "%.1f PB" (PB has no upper limit).
std::string humanBytes(int64_t n);
// "%.0f B/s" below 1024, else "%.1f KB/s" … "%.1f GB/s".
std::string humanSpeed(double bytesPerSecond);
// Clock text of a remaining or estimated time in nanoseconds: "mm:ss", or
// "hh:mm:ss" from one hour on; "--" for 0 or less.
std::string humanDuration(int64_t nanos);
// A download waiting out a lost server, with how long it has waited, as a
// clock like every other time on a card: "网络中断，12 秒后重试（已等待 01:05）",
// or "网络中断，正在重试（…）" when the next try is under way or less than a
// second away.
std::string outageText(int64_t waitedNanos, int64_t retryInNanos);
// A download whose requests fail and are tried again, with the last cause:
// "连接出错，正在重试（已重试 3 次）：连接被拒绝" (no "：…" without a cause).
std::string retryingText(int retries, const std::string& cause);

}  // namespace kelto
