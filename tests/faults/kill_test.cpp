// kelto-get killed with SIGKILL at random moments of a 16-range download,
// some of them while it replaces its sidecar, then run again: every sidecar
// left behind claims only bytes that are on disk, and the last run completes
// the same file with the right digest, fetching only what its sidecar lacked.

#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <thread>

#include "downloader/digest.h"
#include "fault_support.h"
#include "support/child_process.h"
#include "support/nginx_fixture.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::ChildProcess;
using testing::NginxServer;
using testing::TempDir;

constexpr int64_t kSize = 64 * MiB;

bool exists(const std::string& path) { return platform::StatPath(path).ok(); }

TEST(KillTest, RerunsAfterSigkillAtRandomMomentsFinishTheSameFile) {
  KELTO_SKIP_WITHOUT_NGINX();
  TempDir sandbox;
  std::string body = Pattern(kSize, 11);
  sandbox.write("www/big.bin", body);
  sandbox.write("outside/keep.txt", "not yours");
  const std::string save = sandbox.file("save");
  const std::string data = JoinPath(save, "big.bin");
  auto before = TreePicture(sandbox.path(), save);

  // 16 connections of 1 MB/s: the whole file takes over four seconds.
  NginxServer nginx(sandbox.file("www"), 1'000'000);
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  const std::vector<std::string> args = {KELTO_GET_PATH, "-c", "16", "-d", save, nginx.HttpUrl("/big.bin")};
  TempDir logs;  // the programs' output, kept apart from the sandbox

  // A run that completes fetches only what the sidecar before it did not
  // hold: nothing it held again, nothing left out.
  std::vector<testing::HeldBytes> held;
  size_t earlierLines = 0;
  auto expectOnlyTheRestFetched = [&] {
    ASSERT_TRUE(nginx.WaitIdle());
    testing::ExpectOnlyTheRestSent(nginx.BodiesSent(earlierLines), held, kSize);
  };

  std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
  bool finishedEarly = false;
  int kills = 0;
  for (int round = 0; round < 6 && !finishedEarly; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Requests of a killed run are logged when nginx notices the kill.
    ASSERT_TRUE(nginx.WaitIdle());
    earlierLines = nginx.AccessLogLines();
    ChildProcess get(args, logs.path());
    ASSERT_TRUE(get.started());
    // Wait for the first sidecar, so that every rerun continues this file.
    auto until = std::chrono::steady_clock::now() + 30s;
    while (!exists(ProgressPath(data)) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(exists(ProgressPath(data))) << get.Stderr();
    if (round % 2 == 1) {
      // Kill while a save is under way, if the moment its temporary file
      // shows can be caught; at a random moment otherwise.
      const std::string tmp = ProgressPath(data) + ".tmp";
      auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(
                                                           std::uniform_int_distribution<int>(300, 900)(random));
      while (!exists(tmp) && std::chrono::steady_clock::now() < giveUp) {
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 700)(random)));
    }
    get.Signal(SIGKILL);
    int status = get.Wait();
    if (status == 0) {
      finishedEarly = true;
      expectOnlyTheRestFetched();
      break;
    }
    ASSERT_EQ(status, 128 + SIGKILL) << get.Stderr();
    ++kills;
    EXPECT_GT(ExpectSidecarMatchesDisk(data, body), 0);
    held.clear();
    if (Result<Progress> saved = LoadProgressFile(ProgressPath(data)); saved.ok()) {
      for (const ChunkProgress& c : saved->Chunks) held.push_back({c.Start, c.Downloaded});
    }
  }
  EXPECT_GE(kills, 2);

  if (!finishedEarly) {
    ASSERT_TRUE(nginx.WaitIdle());
    earlierLines = nginx.AccessLogLines();
    ChildProcess last(args, logs.path());
    ASSERT_EQ(last.Wait(), 0) << last.Stderr();
    expectOnlyTheRestFetched();
  }
  EXPECT_EQ(*fileMD5(data), *fileMD5(sandbox.file("www/big.bin")));
  EXPECT_FALSE(exists(ProgressPath(data)));
  EXPECT_FALSE(exists(MarkerPath(data)));
  EXPECT_FALSE(exists(JoinPath(save, "big (1).bin"))) << "a rerun started another file";
  EXPECT_EQ(TreePicture(sandbox.path(), save), before) << "outside the save folder";
}

}  // namespace
}  // namespace kelto::faults
