/*
 * Checks the text forms of nanosecond time points: RFC 3339 output with a chosen or default
 * offset, its strict parser, and the local layout used for logs. Expected instants are built from
 * UTC date parts, independently of the functions under test. Formatting and parsing are also run
 * back to back, where no nanosecond may be lost.
 */
#include "base/time_text.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

using namespace std::chrono;

// Builds an instant from UTC parts; ns is the fraction in nanoseconds, so 500000000 means half a
// second.
SystemTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns = 0) {
  return sys_days(year{y} / mo / d) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
}

TEST(TimeTextTest, FormatsNanosecondsWithoutTrailingZerosAndTheOffset) {
  struct Case {
    SystemTime t;
    int offset;
    std::string want;
  };
  // The offset, in seconds, shifts the clock shown but not the instant: 07:08:09 UTC at -05:30
  // reads 01:38:09, and 23:00 on 31 December at +01:00 moves into the next year. A fraction of
  // 1000 ns prints as .000001.
  const Case cases[] = {
      {at(2024, 3, 5, 7, 8, 9), 0, "2024-03-05T07:08:09Z"},
      {at(2024, 3, 5, 7, 8, 9, 500000000), 8 * 3600, "2024-03-05T15:08:09.5+08:00"},
      {at(2024, 3, 5, 7, 8, 9, 123456789), -(5 * 3600 + 30 * 60), "2024-03-05T01:38:09.123456789-05:30"},
      {at(2024, 12, 31, 23, 0, 0, 1000), 3600, "2025-01-01T00:00:00.000001+01:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRFC3339Nano(c.t, c.offset), c.want);
}

TEST(TimeTextTest, ParseReadsBackWhatFormatWrites) {
  SystemTime t = at(2026, 12, 15, 11, 22, 44, 987654321);
  for (int offset : {0, 8 * 3600, -3 * 3600}) {
    Result<SystemTime> back = ParseRFC3339(FormatRFC3339Nano(t, offset));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, t);
  }
  // The one-argument form picks the offset itself, so only the instant is compared, not the text.
  Result<SystemTime> local = ParseRFC3339(FormatRFC3339Nano(t));
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(*local, t);
}

TEST(TimeTextTest, ParseRejectsAnythingButStrictRfc3339) {
  for (const char* bad : {"", "2024-03-05", "2024-03-05 07:08:09Z", "2024-03-05T07:08:09", "2024-13-05T07:08:09Z",
                          "2023-02-29T07:08:09Z", "2024-03-05T24:00:00Z", "2024-03-05T07:60:09Z",
                          "2024-03-05T07:08:60Z", "2024-03-05T07:08:09.Z", "2024-03-05T07:08:09+8:00",
                          "2024-03-05T07:08:09+24:00", "2024-03-05T07:08:09Zjunk", "24-03-05T07:08:09Z",
                          "2024-03-05T07:08:09z", "2024-03-00T07:08:09Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad).ok()) << bad;
  }
  // 29 February passes here because 2024 is a leap year; the same day in 2023 is among the refused
  // texts above.
  EXPECT_TRUE(ParseRFC3339("2024-02-29T07:08:09.1Z").ok());
}

TEST(TimeTextTest, ParseRejectsTimesBeyondTheNanosecondClock) {
  // 64-bit nanoseconds since 1970 reach from 1677 to 2262.
  for (const char* far : {"0000-01-01T00:00:00+23:59", "1600-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    EXPECT_FALSE(ParseRFC3339(far).ok()) << far;
  }
  EXPECT_TRUE(ParseRFC3339("1700-01-01T00:00:00Z").ok());
  // The offset counts towards the range check: this is 04:59:59.999999999 UTC on 1 January 2201,
  // still inside the clock's reach.
  EXPECT_TRUE(ParseRFC3339("2200-12-31T23:59:59.999999999-05:00").ok());
}

TEST(TimeTextTest, LocalDateTimeHasTheLogLayout) {
  std::string text = FormatLocalDateTime(Now());
  // Ten characters of date, a space and eight of time.
  ASSERT_EQ(text.size(), 19u);
  EXPECT_EQ(text[4], '/');
  EXPECT_EQ(text[7], '/');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text[13], ':');
}

}  // namespace
}  // namespace kelto
