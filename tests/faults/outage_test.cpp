// A download that loses its server part-way, and a server that cuts every
// answer short. The download waits, keeps its bytes and goes on; what it costs
// the server is counted in requests, never in seconds. The patience and the
// back-off are shortened through the engine's options so that each case runs
// for seconds.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "downloader/engine/engine.h"
#include "downloader/sidecar/progress.h"
#include "fault_support.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::RecordedRequest;
using testing::RequestFault;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

constexpr int kConnections = 16;

// Short waits: the back-off grows from 50 ms, a lost server is looked for at
// least every 300 ms and waited for `patience`.
EngineOptions outageOptions(std::chrono::milliseconds patience) {
  EngineOptions options = testing::QuickRetries();
  options.retry.retryBase = 50ms;
  options.retry.retryMax = 200ms;
  options.retry.outageRetryMax = 300ms;
  options.retry.outagePatience = patience;
  return options;
}

size_t countGets(const ScriptedServer& server, size_t from = 0) {
  std::vector<RecordedRequest> seen = server.Requests();
  size_t n = 0;
  for (size_t i = from; i < seen.size(); ++i) n += seen[i].method == "GET" ? 1 : 0;
  return n;
}

class OutageTest : public ::testing::Test {
 protected:
  // 64 MiB at 2 MiB/s a connection: the download is under way for seconds.
  OutageTest() : body_(Pattern(64 * MiB, 11)) {}

  // Starts the download and returns its id once it has received `bytes`.
  std::string startAndReceive(Engine& engine, Watcher& watch, int64_t bytes) {
    Result<TaskSnapshot> added = engine.AddTask(server_.Url("/f.bin"), save_.path(), kConnections);
    EXPECT_TRUE(added.ok());
    if (!added.ok()) return "";
    engine.Start(added->ID);
    watch.WaitFor(added->ID, [bytes](const TaskSnapshot& s) { return s.Downloaded >= bytes; });
    return added->ID;
  }

  const std::string body_;
  TempDir save_;
  ScriptedServer server_;
};

// The server is lost for 3 s after an eighth of the file: its connections
// break, then either every request is reset or new connections are refused. The task keeps downloading, the card says it waits, one
// connection looks for the server while the others rest, and the file
// completes once the server is back. At least one try every 300 ms over 3 s
// is 10 or so; each connection's answer under way breaking, and its first
// try before the loss is known, are up to 16 each more.
TEST_F(OutageTest, ALostServerIsWaitedOutWithFewRequestsAndTheFileCompletes) {
  enum class Loss { ResetEveryRequest, Gone };
  for (Loss loss : {Loss::ResetEveryRequest, Loss::Gone}) {
    SCOPED_TRACE(loss == Loss::Gone ? "gone" : "reset");
    std::atomic<bool> down{false};
    server_.Serve("/f.bin", RangedFile(body_).Rate(2 * MiB).PerRequest([&down](const RecordedRequest& r) {
      RequestFault fault;
      fault.reset = r.method == "GET" && down.load();
      return fault;
    }));
    Engine engine(outageOptions(60s));
    Watcher watch(engine);
    std::string id = startAndReceive(engine, watch, 8 * MiB);
    const int retriesBefore = watch.History(id).back().Retries;

    const size_t requestsBefore = server_.RequestCount();
    // Answers under way break either way.
    server_.GoDown();
    if (loss == Loss::ResetEveryRequest) {
      down = true;
      ASSERT_TRUE(server_.ComeBack());
    }
    TaskSnapshot waiting = watch.WaitFor(id, [](const TaskSnapshot& s) { return s.OutageFor > 0; });
    EXPECT_EQ(waiting.Status, StatusDownloading);
    std::this_thread::sleep_for(3s);
    const TaskSnapshot last = watch.History(id).back();
    EXPECT_EQ(last.Status, StatusDownloading) << last.Error;
    const int retriesInOutage = last.Retries - retriesBefore;
    const size_t getsInOutage = countGets(server_, requestsBefore);
    if (loss == Loss::Gone) {
      ASSERT_TRUE(server_.ComeBack());
    }
    down = false;
    const size_t requestsAtReturn = server_.RequestCount();

    TaskSnapshot done = watch.WaitRest(id);
    ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
    EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body_);
    EXPECT_EQ(done.OutageFor, 0);
    // The server counts the reset requests; refused ones only the client.
    // Either way the same bound: a storm would be hundreds, and a slowed run
    // (a sanitizer, a loaded machine) sends each connection's first try and
    // a retry of it before the loss is known.
    if (loss == Loss::Gone) {
      EXPECT_LE(retriesInOutage, 2 * kConnections + 20);
    } else {
      EXPECT_LE(getsInOutage, static_cast<size_t>(2 * kConnections + 20));
    }
    // The others followed the one that got through.
    std::vector<RecordedRequest> after = server_.Requests();
    std::set<int> connections;
    for (size_t i = requestsAtReturn; i < after.size(); ++i) {
      if (after[i].method == "GET" && after[i].bodySent > 0) connections.insert(after[i].connection);
    }
    EXPECT_GE(connections.size(), 4u);
    (void)platform::RemovePath(done.FilePath);
  }
}

// A server lost for longer than the patience: the task fails with the last
// cause and keeps every byte it had, so that a start once the server is back
// completes the file.
TEST_F(OutageTest, AnOutageLongerThanThePatienceFailsWithItsCauseAndKeepsTheBytes) {
  server_.Serve("/f.bin", RangedFile(body_).Rate(2 * MiB));
  Engine engine(outageOptions(1500ms));
  Watcher watch(engine);
  std::string id = startAndReceive(engine, watch, 8 * MiB);
  server_.GoDown();
  TaskSnapshot failed = watch.WaitRest(id);
  ASSERT_EQ(failed.Status, StatusFailed);
  EXPECT_FALSE(failed.Error.empty());
  EXPECT_GE(failed.Downloaded, 8 * MiB);
  EXPECT_EQ(ExpectSidecarMatchesDisk(failed.FilePath, body_), failed.Downloaded);
  EXPECT_LE(failed.Retries, 2 * kConnections + 12);

  ASSERT_TRUE(server_.ComeBack());
  size_t seen = watch.History(id).size();
  engine.Start(id);
  TaskSnapshot done = watch.WaitRest(id, seen);
  ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
  EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body_);
}

// A server that sends 4 KiB of every answer and closes: each answer is
// progress, but one that ends early again on a connection counts as a
// failure, so the connection backs off. Within 2 s a storm would send
// thousands of requests; backing off from 10 ms (a 32nd of 320 ms) to 1 s
// leaves a dozen or so a connection. The download still advances, and
// completes when the server serves whole answers again.
TEST_F(OutageTest, AServerThatCutsEveryAnswerShortIsNotStormed) {
  server_.Serve("/f.bin", RangedFile(body_).CutAfter(4096));
  EngineOptions options = testing::QuickRetries();
  options.retry.retryBase = 320ms;
  options.retry.retryMax = 1s;
  Engine engine(std::move(options));
  Watcher watch(engine);
  std::string id = startAndReceive(engine, watch, 4096);
  std::this_thread::sleep_for(2s);
  const size_t gets = countGets(server_);
  const TaskSnapshot during = watch.History(id).back();
  EXPECT_EQ(during.Status, StatusDownloading) << during.Error;
  EXPECT_LE(gets, 250u);
  EXPECT_GE(during.Downloaded, 16 * 4096) << "the download must still advance";

  server_.Serve("/f.bin", RangedFile(body_));
  TaskSnapshot done = watch.WaitRest(id);
  ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
  EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body_);
}

}  // namespace
}  // namespace kelto::faults
