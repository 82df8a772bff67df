// kelto-get killed with SIGKILL at random moments of a 16-range download,
// and in the middle of its progress saves (at each step of one: its file
// opened, half written, about to be renamed into place, just renamed), then
// run again: every sidecar left behind claims only bytes that are on disk,
// and the last run completes the same file with the right digest, fetching
// only what its sidecar lacked.

#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <thread>

#include "base/format.h"
#include "downloader/run/digest.h"
#include "fault_support.h"
#include "support/child_process.h"
#include "support/io_faults.h"
#include "support/nginx_fixture.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::ChildProcess;
using testing::NginxServer;
using testing::TempDir;

constexpr int64_t kSize = 64 * MiB;

bool exists(const std::string& path) { return platform::StatPath(path).ok(); }

TEST(KillTest, RerunsAfterSigkillAtRandomMomentsAndInsideSavesFinishTheSameFile) {
  KELTO_SKIP_WITHOUT_NGINX();
  TempDir sandbox;
  std::string body = Pattern(kSize, 11);
  sandbox.write("www/big.bin", body);
  sandbox.write("outside/keep.txt", "not yours");
  const std::string save = sandbox.file("save");
  const std::string data = JoinPath(save, "big.bin");
  auto before = TreePicture(sandbox.path(), save);

  // 16 connections of 400 KB/s: the whole file takes about ten seconds, more
  // than the eight runs below together.
  NginxServer nginx(sandbox.file("www"), 400'000);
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
  const char* saveSteps[] = {"open", "write", "rename", "renamed"};
  bool finishedEarly = false;
  int kills = 0;
  for (int round = 0; round < 8 && !finishedEarly; ++round) {
    // Odd rounds kill inside the second or third save of the run, at each
    // step of a save in turn; even rounds at a random moment.
    const bool inSave = round % 2 == 1;
    std::string aim = inSave ? Format("KELTO_KILL_AT_SAVE=%d,%s", std::uniform_int_distribution<int>(2, 3)(random),
                                      saveSteps[round / 2 % 4])
                             : "";
    SCOPED_TRACE("round " + std::to_string(round) + " " + aim);
    // Requests of a killed run are logged when nginx notices the kill.
    ASSERT_TRUE(nginx.WaitIdle());
    earlierLines = nginx.AccessLogLines();
    ChildProcess get(args, logs.path(), inSave ? testing::IoFaultsEnvironment({aim}) : std::vector<std::string>{});
    ASSERT_TRUE(get.started());
    if (!inSave) {
      // Wait for the first sidecar, so that every rerun continues this file.
      auto until = std::chrono::steady_clock::now() + 30s;
      while (!exists(ProgressPath(data)) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(exists(ProgressPath(data))) << get.Stderr();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 700)(random)));
      get.Signal(SIGKILL);
    }
    int status = get.Wait();
    if (status == 0) {
      finishedEarly = true;
      expectOnlyTheRestFetched();
      break;
    }
    ASSERT_EQ(status, 128 + SIGKILL) << get.Stderr();
    ++kills;
    EXPECT_GT(ExpectSidecarMatchesDisk(data, body), 0) << "the kill left no readable sidecar";
    held.clear();
    if (Result<Progress> saved = LoadProgressFile(ProgressPath(data)); saved.ok()) {
      for (const ChunkProgress& c : saved->Chunks) held.push_back({c.Start, c.Downloaded});
    }
  }
  EXPECT_GE(kills, 4);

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

// A request that starts inside the bytes an earlier one asked for: the rest
// of a range split off for another connection.
bool splitAmong(const std::vector<testing::RecordedRequest>& requests, size_t from) {
  auto asked = [](const testing::RecordedRequest& r, int64_t& first, int64_t& last) {
    std::optional<std::string> range = r.Header("Range");
    if (!range || r.method != "GET") return false;
    first = std::stoll(range->substr(6));
    last = std::stoll(range->substr(range->find('-') + 1));
    return true;
  };
  for (size_t i = from; i < requests.size(); ++i) {
    int64_t first, last;
    if (!asked(requests[i], first, last)) continue;
    for (size_t j = from; j < i; ++j) {
      int64_t earlierFirst, earlierLast;
      if (asked(requests[j], earlierFirst, earlierLast) && earlierFirst < first && first <= earlierLast &&
          !requests[j].reset && !requests[j].stalled) {
        return true;
      }
    }
  }
  return false;
}

// Seven connections at 1 MiB/s and one at 128 KiB/s: once the untouched
// bytes are gone, idle connections split the slow one's rest. The first run
// is killed in that phase, the reruns soon after they start; each continues
// the split plan byte-exact.
TEST(KillTest, RerunsAfterSigkillWhileRangesAreSplitFinishTheSameFile) {
  TempDir sandbox;
  const int64_t size = 24 * MiB;
  std::string body = Pattern(size, 13);
  const std::string save = sandbox.file("save");
  const std::string data = JoinPath(save, "split.bin");
  testing::ScriptedServer server;
  server.Serve("/split.bin", RangedFile(body).Rate(MiB).SlowConnection(
                                 2, 128 * 1024));
  const std::vector<std::string> args = {KELTO_GET_PATH, "-c", "8", "-d", save, server.Url("/split.bin")};
  TempDir logs;

  std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
  std::vector<testing::HeldBytes> held;
  int kills = 0;
  bool splitKilled = false;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    size_t earlier = server.RequestCount();
    ChildProcess get(args, logs.path());
    ASSERT_TRUE(get.started());
    if (round == 0) {
      // Until the idle connections have begun to split.
      ASSERT_TRUE(server.WaitUntil([&](const auto& requests) { return splitAmong(requests, earlier); }, 60s));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
    get.Signal(SIGKILL);
    int status = get.Wait();
    if (status == 0) break;
    ASSERT_EQ(status, 128 + SIGKILL) << get.Stderr();
    ++kills;
    splitKilled = splitKilled || splitAmong(server.Requests(), earlier);
    ExpectSidecarMatchesDisk(data, body);
    // Killed or not, a rerun asks for no byte its sidecar held.
    testing::ExpectOnlyTheRestSent(server.BodiesSent(earlier), held, 0);
    if (Result<Progress> saved = LoadProgressFile(ProgressPath(data)); saved.ok()) {
      held.clear();
      for (const ChunkProgress& c : saved->Chunks) held.push_back({c.Start, c.Downloaded});
    }
  }
  EXPECT_GE(kills, 1);
  EXPECT_TRUE(splitKilled) << "no kill came while ranges were being split";

  size_t earlier = server.RequestCount();
  ChildProcess last(args, logs.path());
  ASSERT_EQ(last.Wait(), 0) << last.Stderr();
  testing::ExpectOnlyTheRestSent(server.BodiesSent(earlier), held, size);
  EXPECT_TRUE(sandbox.read("save/split.bin") == body) << "the finished file differs from the served one";
  EXPECT_FALSE(exists(ProgressPath(data)));
  EXPECT_FALSE(exists(JoinPath(save, "split (1).bin"))) << "a rerun started another file";
}

}  // namespace
}  // namespace kelto::faults
