/*
 * Pins the integer value and display word of each listed Status, casting in both directions so
 * that neither a reordered enumerator nor a swapped word passes.
 */
#include "downloader/task/status.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(StatusTest, EveryStateHasItsDisplayWordAtItsFixedNumber) {
  const struct {
    int number;
    Status status;
    const char* word;
  } cases[] = {
      {0, StatusPending, "等待开始"},   {1, StatusProbing, "探测中"},    {2, StatusQueued, "排队中"},
      {3, StatusDownloading, "下载中"}, {4, StatusPaused, "已暂停"},     {5, StatusVerifying, "校验中"},
      {6, StatusCompleted, "已完成"},   {7, StatusFailed, "失败"},       {8, StatusCanceled, "已取消"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.status), c.number);
    EXPECT_EQ(String(static_cast<Status>(c.number)), c.word);
  }
}

TEST(StatusTest, NumbersOutsideTheEnumerationAreUnknown) {
  // 9 is one past StatusCanceled (8) and -1 is one below StatusPending (0), so both edges are
  // covered.
  EXPECT_EQ(String(static_cast<Status>(9)), "未知");
  EXPECT_EQ(String(static_cast<Status>(-1)), "未知");
}

}  // namespace
}  // namespace kelto
