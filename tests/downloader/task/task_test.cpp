/*
 * Checks how a Task turns its live fields into a TaskSnapshot and how it keeps its download time.
 * The snapshot tests set fields directly, without an engine, and compare the copy. The timing
 * tests hold task.mu and call the Locked methods: time of finished runs sits in elapsed, the
 * running interval starts at activeSince, and the total combines both.
 */
#include "downloader/task/task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelto {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kSecond = 1'000'000'000;

// Durations convert implicitly to nanoseconds, so nanos(1h + 5s) gives 3'605'000'000'000, the unit
// of elapsed and Duration.
int64_t nanos(std::chrono::nanoseconds d) { return d.count(); }

TEST(TaskTest, UnprobedTaskSnapshotHasNoSizePlanOrPath) {
  Task task;
  task.id = "task-1";
  task.url = "https://example.com/a.zip";
  task.saveDir = ".";
  task.threadsRequested = 16;
  TaskSnapshot s = task.snapshot();
  EXPECT_EQ(s.ID, "task-1");
  EXPECT_EQ(s.URL, "https://example.com/a.zip");
  EXPECT_EQ(s.FileSize, -1);
  // Threads stays 0 although 16 were requested: the snapshot reports the task's threads field, not
  // the wish.
  EXPECT_EQ(s.Threads, 0);
  EXPECT_EQ(s.Downloaded, 0);
  EXPECT_EQ(s.FilePath, "");
  EXPECT_EQ(s.Status, StatusPending);
  EXPECT_EQ(s.Duration, 0);
  EXPECT_EQ(s.Error, "");
  EXPECT_FALSE(s.Removed);
}

TEST(TaskTest, SnapshotCopiesFieldsAndSumsCounters) {
  Task task;
  task.fileName = "a.zip";
  task.filePath = "/tmp/a (1).zip";
  task.fileSize = 5000000;
  task.supportsRange = true;
  // Chunk ends are inclusive: 0 to 2499999 is 2500000 bytes, and the two chunks together cover the
  // 5000000 of fileSize.
  auto first = std::make_shared<chunk>(0, 2499999);
  auto second = std::make_shared<chunk>(2500000, 4999999);
  task.plan = std::make_shared<RangePlan>(ChunkPlan{first, second});
  task.threads = 2;
  task.status = StatusDownloading;
  task.speed = 1024.5;
  task.eta = 3 * kSecond;
  task.estimate = 7 * kSecond;
  task.digest = {DigestAlgorithm::MD5, "900150983cd24fb0d6963f7d28e17f72"};
  task.advertised = {DigestAlgorithm::MD5, "900150983cd24fb0d6963f7d28e17f72", "ETag"};
  task.stats = {.retries = 3, .splits = 2, .retired = 1};
  // The plan shares these chunk objects, so counts added after it was built still reach the sum:
  // 1000 + 234 = 1234.
  first->downloaded += 1000;
  second->downloaded += 234;

  TaskSnapshot s = task.snapshot();
  EXPECT_EQ(s.FileName, "a.zip");
  EXPECT_EQ(s.FilePath, "/tmp/a (1).zip");
  EXPECT_EQ(s.FileSize, 5000000);
  EXPECT_TRUE(s.SupportsRange);
  EXPECT_EQ(s.Threads, 2);
  EXPECT_EQ(s.Status, StatusDownloading);
  EXPECT_EQ(s.Downloaded, 1234);
  EXPECT_EQ(task.downloadedTotal(), 1234);
  EXPECT_EQ(s.Speed, 1024.5);
  EXPECT_EQ(s.ETA, 3 * kSecond);
  EXPECT_EQ(s.Estimate, 7 * kSecond);
  EXPECT_EQ(s.DigestAlgorithm, DigestAlgorithm::MD5);
  EXPECT_EQ(s.Digest, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(s.ExpectedDigest, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(s.MD5, s.Digest);
  EXPECT_EQ(s.ExpectedMD5, s.ExpectedDigest);
  EXPECT_EQ(s.ChecksumFrom, "ETag");
  EXPECT_EQ(s.Retries, 3);
  EXPECT_EQ(s.Splits, 2);
  EXPECT_EQ(s.RetiredConnections, 1);
}

// The user's digest wins over the server's; the MD5 fields hold only MD5s.
TEST(TaskTest, SnapshotNamesTheExpectedDigestAndItsAlgorithm) {
  // The lengths are those of real hex digests, two characters per byte: 64 for SHA-256, 128 for
  // SHA-512, 32 for MD5.
  const std::string sha256(64, 'a'), sha512(128, 'b'), md5(32, 'c');
  const struct {
    const char* name;
    FileDigest digest;
    ExpectedDigest advertised, given;
    DigestAlgorithm algorithm;
    std::string expected, source, shownMd5;
  } cases[] = {
      {"nothing expected", {DigestAlgorithm::MD5, md5}, {}, {}, DigestAlgorithm::MD5, "", "", md5},
      {"advertised sha-256, not yet computed", {}, {DigestAlgorithm::SHA256, sha256, "Repr-Digest"}, {},
       DigestAlgorithm::SHA256, sha256, "Repr-Digest", ""},
      {"given sha-512 over an advertised md5", {DigestAlgorithm::SHA512, sha512},
       {DigestAlgorithm::MD5, md5, "Content-MD5"}, {DigestAlgorithm::SHA512, sha512, ""}, DigestAlgorithm::SHA512,
       sha512, "", ""},
  };
  for (const auto& c : cases) {
    Task task;
    task.digest = c.digest;
    task.advertised = c.advertised;
    task.given = c.given;
    TaskSnapshot s = task.snapshot();
    EXPECT_EQ(s.DigestAlgorithm, c.algorithm) << c.name;
    EXPECT_EQ(s.Digest, c.digest.hex) << c.name;
    EXPECT_EQ(s.ExpectedDigest, c.expected) << c.name;
    // In the last case the given digest has an empty source, so the advertised "Content-MD5" must
    // not show beside it.
    EXPECT_EQ(s.ChecksumFrom, c.source) << c.name;
    EXPECT_EQ(s.MD5, c.shownMd5) << c.name;
    // Empty even in the last case, where an MD5 was advertised but the given SHA-512 replaced it.
    EXPECT_EQ(s.ExpectedMD5, "") << c.name;
  }
}

TEST(TaskTest, SnapshotCarriesTheFailureTextExactly) {
  Task task;
  EXPECT_EQ(task.snapshot().Error, "");
  task.err = Error("分片请求失败：HTTP 404 Not Found");
  EXPECT_EQ(task.snapshot().Error, "分片请求失败：HTTP 404 Not Found");
  task.err.reset();
  EXPECT_EQ(task.snapshot().Error, "");
}

TEST(TaskTest, PausedTimeIsNotCounted) {
  Task task;
  std::lock_guard<std::mutex> lock(task.mu);
  task.elapsed = nanos(5s);
  // A run that has been downloading for an hour.
  task.activeSince = Task::Clock::now() - 1h;
  // Stopping folds the running interval into elapsed and clears activeSince: 5 s + 1 h gives about
  // 3605 s.
  task.stopTimingLocked();
  int64_t paused = task.totalDurationLocked();
  EXPECT_GE(paused, nanos(1h + 5s));
  // The minute of slack absorbs a slow machine while still catching an interval counted twice.
  EXPECT_LT(paused, nanos(1h + 5s + 1min));
  EXPECT_FALSE(task.activeSince.has_value());

  std::this_thread::sleep_for(20ms);
  // Exact equality works because a stopped total no longer reads the clock.
  EXPECT_EQ(task.totalDurationLocked(), paused);
  task.stopTimingLocked();  // a second stop changes nothing
  EXPECT_EQ(task.elapsed, paused);
}

TEST(TaskTest, DurationGrowsWhileDownloading) {
  Task task;
  std::lock_guard<std::mutex> lock(task.mu);
  task.elapsed = nanos(10s);
  task.beginTimingLocked();
  int64_t first = task.snapshotLocked().Duration;
  EXPECT_GE(first, nanos(10s));
  std::this_thread::sleep_for(20ms);
  int64_t second = task.snapshotLocked().Duration;
  // sleep_for waits at least the time asked, so 20 ms is a firm lower bound.
  EXPECT_GE(second - first, nanos(20ms));
  EXPECT_LT(second - first, nanos(1min));

  task.stopTimingLocked();
  // The stop comes after the second snapshot, so the banked time cannot be smaller.
  EXPECT_GE(task.elapsed, second);
  EXPECT_EQ(task.totalDurationLocked(), task.elapsed);
}

TEST(TaskTest, BeginTimingRestartsTheRunningInterval) {
  Task task;
  std::lock_guard<std::mutex> lock(task.mu);
  task.activeSince = Task::Clock::now() - 1h;
  // The old start is overwritten, not banked: had the hour gone into elapsed, the total would
  // exceed a minute.
  task.beginTimingLocked();
  EXPECT_LT(task.totalDurationLocked(), nanos(1min));
}

}  // namespace
}  // namespace kelto
