/*
 * Pins down the exact text shown for sizes, speeds, durations and connection trouble. The tests
 * are tables of an input and its expected string, chosen around unit limits, rounding and extreme
 * values. Durations go in as nanosecond counts.
 */
#include "display/display_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

namespace kelto {
namespace {

using namespace std::chrono_literals;

constexpr int64_t KiB = 1024;

int64_t ns(std::chrono::nanoseconds d) { return d.count(); }

TEST(DisplayFormatTest, HumanBytes) {
  // The unit is chosen before rounding: one byte less than 1 MB is 1023.999 KB and prints as
  // "1024.0 KB". PB is the last unit, so larger values just grow.
  const struct {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {-1, "-1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {KiB * KiB - 1, "1024.0 KB"},
      {KiB * KiB, "1.0 MB"},
      {KiB * KiB * KiB * KiB * KiB, "1.0 PB"},
      {KiB * KiB * KiB * KiB * KiB * KiB, "1024.0 PB"},
      {std::numeric_limits<int64_t>::max(), "8192.0 PB"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.in), c.want) << c.in;
}

TEST(DisplayFormatTest, HumanSpeed) {
  // 1023.6 is still below 1024, so it stays in bytes and rounds to "1024 B/s". Units end at GB/s.
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {0, "0 B/s"},
      {1023.4, "1023 B/s"},
      {1023.6, "1024 B/s"},
      {1024, "1.0 KB/s"},
      {2.5 * 1024 * 1024, "2.5 MB/s"},
      {1024.0 * 1024 * 1024 - 1, "1024.0 MB/s"},
      {1024.0 * 1024 * 1024 * 1024, "1024.0 GB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanSpeed(c.in), c.want) << c.in;
}

TEST(DisplayFormatTest, HumanDuration) {
  // Fractions of a second are cut off: 1900 ms counts as one second.
  const struct {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "--"},
      {-1, "--"},
      {ns(-5h), "--"},
      {ns(999ms), "00:00"},
      {ns(59s), "00:59"},
      {ns(61s), "01:01"},
      {ns(59min + 59s), "59:59"},
      {ns(1h), "01:00:00"},
      {ns(1h + 1min + 1900ms), "01:01:01"},
      {ns(100h), "100:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanDuration(c.in), c.want) << c.in;
}

TEST(DisplayFormatTest, OutageAndRetryTextsSayWhatHappensWithTimesAsClocks) {
  // The countdown rounds up, so 11.2 s reads 12. An empty reason drops the colon too.
  const struct {
    std::string got, want;
  } cases[] = {
      {outageText(ns(65s), ns(12s)), "网络中断，12 秒后重试（已等待 01:05）"},
      {outageText(ns(3s), ns(11s + 200ms)), "网络中断，12 秒后重试（已等待 00:03）"},
      {outageText(ns(40s), ns(400ms)), "网络中断，正在重试（已等待 00:40）"},
      {outageText(0, 0), "网络中断，正在重试（已等待 00:00）"},
      {outageText(ns(1h + 2min), ns(30s)), "网络中断，30 秒后重试（已等待 01:02:00）"},
      {retryingText(3, "连接被拒绝"), "连接出错，正在重试（已重试 3 次）：连接被拒绝"},
      {retryingText(1, ""), "连接出错，正在重试（已重试 1 次）"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(DisplayFormatTest, LongestDurationsDoNotOverflow) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  // The maximum is 9223372036 whole seconds: 2562047 hours, 47 minutes and 16 seconds.
  EXPECT_EQ(humanDuration(max), "2562047:47:16");
}

}  // namespace
}  // namespace kelto
