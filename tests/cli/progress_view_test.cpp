/*
 * Checks the text that shows download progress, from hand-made snapshots and without any download.
 * TaskLine and TaskSummary format one snapshot, while ProgressView keeps the latest one per ID and
 * renders them for a terminal or as plain lines. Render takes the time as an argument, so the
 * tests move the clock without sleeping.
 */
#include "cli/progress_view.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

// The ID also forms the URL and the file name, so snapshots with the same ID describe the same
// download.
TaskSnapshot snap(std::string id, Status status, int64_t done, int64_t size) {
  TaskSnapshot s;
  s.ID = std::move(id);
  s.URL = "http://example.com/" + s.ID;
  s.FileName = s.ID + ".bin";
  s.Status = status;
  s.Downloaded = done;
  s.FileSize = size;
  return s;
}

TEST(ProgressViewTest, TaskLineShowsNamePercentBytesSpeedAndStatus) {
  TaskSnapshot s = snap("a", StatusDownloading, 512 * 1024, 1024 * 1024);
  s.Speed = 2.5 * 1024 * 1024;
  // Times are in nanoseconds: 61 seconds show as 01:01.
  s.ETA = 61'000'000'000;
  EXPECT_EQ(TaskLine(s, 8), "a.bin      50.0%  512.0 KB/1.0 MB  2.5 MB/s  剩余 01:01  下载中");

  // A size of -1 means unknown, so there is no percentage or total. Without a file name the URL is
  // used, cut to nine characters and an ellipsis for a width of 10.
  TaskSnapshot unknown = snap("b", StatusProbing, 0, -1);
  unknown.FileName = "";
  EXPECT_EQ(TaskLine(unknown, 10), "http://ex…    --%  0 B  探测中");

  TaskSnapshot waiting = s;
  waiting.OutageFor = 3'000'000'000;
  // Rounded up: 11.5 seconds left show as 12.
  waiting.OutageRetryIn = 11'500'000'000;
  EXPECT_EQ(TaskLine(waiting, 8), "a.bin      50.0%  512.0 KB/1.0 MB  网络中断，12 秒后重试（已等待 00:03）  下载中");

  // Requests failing and tried again: why, rather than a speed of 0.
  TaskSnapshot retrying = s;
  retrying.Speed = 0;
  retrying.Retries = 2;
  retrying.RetryCause = "连接被拒绝";
  EXPECT_EQ(TaskLine(retrying, 8), "a.bin      50.0%  512.0 KB/1.0 MB  连接出错，正在重试（已重试 2 次）：连接被拒绝  下载中");
  retrying.Speed = 1024;  // bytes still measured: moving, if slowly
  EXPECT_EQ(TaskLine(retrying, 8), "a.bin      50.0%  512.0 KB/1.0 MB  1.0 KB/s  剩余 01:01  下载中");

  s.Retries = 3;
  s.Splits = 12;
  s.RetiredConnections = 1;
  EXPECT_EQ(TaskSummary(s), "a.bin：重试 3 次，拆分 12 次，减少连接 1 次");
}

TEST(ProgressViewTest, TerminalRedrawsEveryLineInPlace) {
  ProgressView view(true);
  view.Apply(snap("a", StatusDownloading, 1, 10));
  view.Apply(snap("b", StatusQueued, 0, 10));
  auto now = ProgressView::Clock::now();
  std::string first = view.Render(now);
  EXPECT_EQ(first.rfind("\r\x1b[2K", 0), 0u);  // each line cleared...
  EXPECT_EQ(first.find("\x1b[2A"), std::string::npos);  // ...but nothing to go back over yet
  // Applying a known ID replaces its snapshot, so there are still two lines to go back over.
  view.Apply(snap("a", StatusCompleted, 10, 10));
  std::string second = view.Render(now);
  EXPECT_EQ(second.rfind("\x1b[2A", 0), 0u);
  EXPECT_NE(second.find("已完成"), std::string::npos);
  EXPECT_FALSE(view.AllFinished());
  // A failed download counts as finished too, so waiting for the end cannot hang on it.
  view.Apply(snap("b", StatusFailed, 0, 10));
  EXPECT_TRUE(view.AllFinished());
  EXPECT_TRUE(view.AnyFailed());
}

TEST(ProgressViewTest, PlainOutputPrintsOnStatusChangesAndNowAndThenWhileDownloading) {
  ProgressView view(false);
  auto t0 = ProgressView::Clock::now();
  view.Apply(snap("a", StatusDownloading, 1, 10));
  EXPECT_NE(view.Render(t0), "");
  view.Apply(snap("a", StatusDownloading, 2, 10));
  // With the status unchanged, one second is too soon for another line and six are enough. The
  // change to completed then prints just a second later.
  EXPECT_EQ(view.Render(t0 + std::chrono::seconds(1)), "");
  EXPECT_NE(view.Render(t0 + std::chrono::seconds(6)), "");
  view.Apply(snap("a", StatusCompleted, 10, 10));
  std::string last = view.Render(t0 + std::chrono::seconds(7));
  EXPECT_NE(last.find("已完成"), std::string::npos);
  EXPECT_EQ(last.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace kelto
