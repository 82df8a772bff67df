#include "net/content_range.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kelto {
namespace {

TEST(ParseContentRangeTest, ReadsTheFirstByteAndTheCompleteLength) {
  struct Case {
    const char* value;
    int64_t first;
    int64_t total;
  };
  const Case cases[] = {
      {"bytes 0-0/1048576", 0, 1048576},
      {"bytes 0-0/ 42 ", 0, 42},
      {"bytes 0-0/9223372036854775807", 0, 9223372036854775807LL},
      {"bytes 0-0/-5", 0, -5},  // parses; the caller ignores it
      {"bytes 0-0/*", 0, -1},
      {"bytes 0-0/", 0, -1},
      {"bytes 0-0", 0, -1},
      {"", -1, -1},
      {"bytes 0-0/12x", 0, -1},
      {"bytes 0-0/+12", 0, -1},
      {"bytes 0-0/1 2", 0, -1},
      {"bytes 0-0/9223372036854775808", 0, -1},
      {"a/b/77", -1, 77},
      {" bytes 4096-8191/10000 ", 4096, 10000},
      {"bytes */10000", -1, 10000},
      {"bytes 12/100", -1, 100},
      {"items 5-9/100", -1, 100},
  };
  for (const Case& c : cases) {
    ContentRange range = parseContentRange(c.value);
    EXPECT_EQ(range.first, c.first) << c.value;
    EXPECT_EQ(range.total, c.total) << c.value;
  }
}

}  // namespace
}  // namespace kelto
