/*
 * Checks a printf-like formatter that takes typed arguments, including std::string, bool and
 * Error, and Errorf, which turns the formatted text into an Error. The table compares finished
 * strings, so width, precision and rounding are checked together with the verbs.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(FormatTest, VerbsPrintAsPrintfDoes) {
  struct Case {
    std::string got;
    std::string want;
  };
  // The verb does not fix the argument's width: %d takes an int as well as an int64_t down to its
  // minimum. %.0f rounds, so 1023.6 gives 1024, and %v prints a bool as a word.
  const Case cases[] = {
      {Format("分片数据不完整：期望到 %d，实际到 %d", 4999, int64_t{2999}), "分片数据不完整：期望到 4999，实际到 2999"},
      {Format("创建安装目录失败：%v", Error("permission denied")), "创建安装目录失败：permission denied"},
      {Format("%v and %v", true, false), "true and false"},
      {Format("服务器返回 %s", std::string("404 Not Found")), "服务器返回 404 Not Found"},
      {Format("%.1f %s", 1.5, "KB"), "1.5 KB"},
      {Format("%.0f B/s", 1023.6), "1024 B/s"},
      {Format("%02d:%02d", 1, 5), "01:05"},
      {Format("%s (%d)%s", "report", 1, ".pdf"), "report (1).pdf"},
      {Format("%d%%", 50), "50%"},
      {Format("%x", 255u), "ff"},
      {Format("%v", 0.5), "0.5"},
      {Format("%5s|%-5s|", "ab", "cd"), "   ab|cd   |"},
      {Format("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, MissingArgumentsAreMarkedAndExtraOnesIgnored) {
  // Too few arguments are no failure: each unmet verb leaves a marker with its own letter, and the
  // text after it is still written.
  EXPECT_EQ(Format("a %d b %s"), "a %!d(MISSING) b %!s(MISSING)");
  EXPECT_EQ(Format("plain", 1, 2), "plain");
}

TEST(FormatTest, ErrorfWrapsTheFormattedText) {
  EXPECT_EQ(Errorf("校验失败：无法读取文件（%v）", Error("stat x: No such file or directory")).message(),
            "校验失败：无法读取文件（stat x: No such file or directory）");
}

}  // namespace
}  // namespace kelto
