/*
 * Captures a log line through a replaceable sink and checks its timestamp prefix and formatted
 * text.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <regex>

namespace kelto {
namespace {

TEST(LogTest, LinesCarryTheLocalDateTimePrefix) {
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
  Logf("探测失败 %s: %v", "task-1", Error("boom"));
  // The sink refers to the local lines, so it must be removed before the test returns.
  SetLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 探测失败 task-1: boom)")))
      << lines[0];
}

}  // namespace
}  // namespace kelto
