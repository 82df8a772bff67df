// A server that is down, overloaded or gone while a download runs: every
// request fails at once. The download must stay gentle (a few requests per
// connection, the waits the server asks for) and its sidecar short enough to
// resume at the cost of a fresh download. Everything is counted in requests
// and ranges, never in seconds.

#include <gtest/gtest.h>

#include <thread>

#include "base/format.h"
#include "downloader/engine/engine.h"
#include "downloader/sidecar/progress.h"
#include "fault_support.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::RecordedRequest;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

constexpr int kConnections = 16;
constexpr int64_t kSize = 32 * MiB;  // room for 16 connections

class FailureStormTest : public ::testing::Test {
 protected:
  FailureStormTest() : body_(Pattern(kSize)) {}

  static Script healthy(const std::string& body) {
    return RangedFile(body);
  }
  Script healthy() const { return healthy(body_); }
  // A server whose transfers all fail while it still answers HEAD.
  static Script down(const std::string& body) { return healthy(body).ResetConnection().FaultGetsOnly(); }
  std::string add(Engine& engine, const std::string& path) {
    Result<TaskSnapshot> added = engine.AddTask(server_.Url(path), save_.path(), kConnections);
    EXPECT_TRUE(added.ok());
    return added.ok() ? added->ID : "";
  }
  size_t gets(const std::string& path, size_t from = 0) const {
    std::vector<RecordedRequest> seen = server_.Requests();
    size_t n = 0;
    for (size_t i = from; i < seen.size(); ++i) n += seen[i].method == "GET" && seen[i].path == path ? 1 : 0;
    return n;
  }

  const std::string body_;
  TempDir save_;
  ScriptedServer server_;
};

TEST_F(FailureStormTest, DeadServerCostsAFewRequestsPerConnectionAndFailsWithTheLastError) {
  server_.Serve("/f.bin", down(body_));
  Engine engine(testing::QuickRetries());
  Watcher watch(engine);
  std::string id = add(engine, "/f.bin");
  engine.Start(id);
  TaskSnapshot failed = watch.WaitRest(id);
  ASSERT_EQ(failed.Status, StatusFailed);
  EXPECT_EQ(failed.Error, "服务器未作应答就断开了连接");
  // Five failures allowed per range, and failures never make more ranges.
  EXPECT_LE(gets("/f.bin"), 100u);
  EXPECT_EQ(failed.Splits, 0);
}

TEST_F(FailureStormTest, RetryAfterHoldsEveryConnectionToTheServerUntilItPasses) {
  server_.Serve("/busy.bin", healthy().RefuseGets(503, "30"));
  server_.Serve("/other.bin", healthy());
  Engine engine(testing::QuickRetries());
  Watcher watch(engine);
  std::string busy = add(engine, "/busy.bin");
  engine.Start(busy);
  watch.WaitFor(busy, [](const TaskSnapshot& s) { return s.Retries > 0; });
  // Another download from the same server waits as well.
  std::string other = add(engine, "/other.bin");
  engine.Start(other);
  watch.WaitStatus(other, StatusDownloading);
  std::this_thread::sleep_for(3s);
  // One request per connection at most, each answered "come back in 30 s".
  EXPECT_LE(gets("/busy.bin"), static_cast<size_t>(kConnections));
  EXPECT_EQ(gets("/other.bin"), 0u) << "a request went to a server that asked for a pause";
  EXPECT_EQ(watch.History(busy).back().Status, StatusDownloading);
}

TEST_F(FailureStormTest, SidecarWrittenDuringAStormStaysShortAndResumesLikeAFreshDownload) {
  // Twice the file the first pieces of 16 connections cover.
  const std::string body = Pattern(64 * MiB, 3);
  // What a fresh download of the file costs.
  server_.Serve("/fresh.bin", healthy(body));
  Engine engine(testing::QuickRetries());
  Watcher watch(engine);
  std::string fresh = add(engine, "/fresh.bin");
  engine.Start(fresh);
  ASSERT_EQ(watch.WaitRest(fresh).Status, StatusCompleted);
  const size_t freshGets = gets("/fresh.bin");

  // The server goes down after a quarter of the file; what is under way ends
  // normally, every later transfer fails.
  server_.Serve("/f.bin", healthy(body).Rate(2 * MiB).ReplaceAfter(16 * MiB, down(body)));
  std::string id = add(engine, "/f.bin");
  engine.Start(id);
  TaskSnapshot failed = watch.WaitRest(id);
  ASSERT_EQ(failed.Status, StatusFailed) << failed.Error;
  Result<Progress> saved = LoadProgressFile(ProgressPath(failed.FilePath));
  ASSERT_TRUE(saved.ok());
  EXPECT_LE(saved->Chunks.size(), 3u * kConnections) << "the storm cut the plan into pieces";
  EXPECT_EQ(ExpectSidecarMatchesDisk(failed.FilePath, body), failed.Downloaded);

  server_.Serve("/f.bin", healthy(body));
  const size_t before = server_.RequestCount();
  size_t seen = watch.History(id).size();
  engine.Start(id);
  TaskSnapshot done = watch.WaitRest(id, seen);
  ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
  EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body);
  EXPECT_LE(gets("/f.bin", before), 2 * freshGets) << "fresh: " << freshGets;
}

}  // namespace
}  // namespace kelto::faults
