// How the engine retries, as the server and the log see it: when a refused
// connection asks again, how long a request that broke after receiving bytes
// waits, and on which connection the request after a broken transfer comes.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>

#include "base/log.h"
#include "downloader/engine/engine.h"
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

constexpr int64_t KiB = 1024;

// Downloads `path` of `server` into `folder` with `connections` and returns
// the task at rest.
TaskSnapshot download(Engine& engine, Watcher& watch, ScriptedServer& server, const std::string& path,
                      const TempDir& folder, int connections) {
  Result<TaskSnapshot> added = engine.AddTask(server.Url(path), folder.path(), connections);
  EXPECT_TRUE(added.ok());
  if (!added.ok()) return {};
  engine.Start(added->ID);
  return watch.WaitRest(added->ID);
}

// A connection the server refuses with Retry-After while another connection
// of the task is receiving asks again only once that time has passed: no
// request reaches the server sooner.
TEST(RetryTest, RetryAfterHoldsAConnectionRefusedWhileAnotherReceives) {
  const std::string body = Pattern(8 * MiB);
  ScriptedServer server;
  std::atomic<bool> refused{false};
  // The range from 2 MiB comes slowly for four seconds, written every half
  // second, so its connection is receiving throughout; the other connection
  // takes 2 MiB in a second, then its next piece is refused once.
  server.Serve("/f.bin", RangedFile(body).PerRequest([&](const RecordedRequest& r) {
    RequestFault fault;
    if (r.method != "GET") return fault;
    fault.rate = r.AskedFrom() == 2 * MiB ? 512 * KiB : 2 * MiB;
    if (r.AskedFrom() >= 4 * MiB && !refused.exchange(true)) {
      fault.refuseStatus = 503;
      fault.retryAfter = "2";
    }
    return fault;
  }));
  Engine engine(testing::QuickRetries());
  Watcher watch(engine);
  TempDir save;
  TaskSnapshot done = download(engine, watch, server, "/f.bin", save, 2);
  ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
  EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body);

  std::vector<RecordedRequest> requests = server.Requests();
  auto refusal = std::find_if(requests.begin(), requests.end(), [](const RecordedRequest& r) { return r.status == 503; });
  ASSERT_NE(refusal, requests.end());
  auto next = std::find_if(refusal + 1, requests.end(), [](const RecordedRequest& r) { return r.method == "GET"; });
  ASSERT_NE(next, requests.end());
  EXPECT_GE(next->arrived - refusal->arrived, std::chrono::seconds(2))
      << "a request came " << std::chrono::duration_cast<std::chrono::milliseconds>(next->arrived - refusal->arrived).count()
      << " ms after a refusal that asked for 2 s";
}

// A request that broke after receiving bytes met a working server: it is
// tried again at once, not after a share of the back-off meant for failures
// without progress. The wait the engine chose is in its log line.
TEST(RetryTest, ARequestThatBrokeAfterReceivingBytesIsRetriedAtOnce) {
  const std::string body = Pattern(8 * MiB);
  ScriptedServer server;
  server.Serve("/f.bin", RangedFile(body).ResetAfter(100000).FaultOnlyFrom(2 * MiB));
  std::mutex mu;
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  });
  EngineOptions options = testing::QuickRetries();
  // A back-off long enough that any share of it shows.
  options.retry.retryBase = std::chrono::milliseconds(3200);
  options.retry.retryMax = std::chrono::seconds(16);
  TempDir save;
  {
    Engine engine(options);
    Watcher watch(engine);
    TaskSnapshot done = download(engine, watch, server, "/f.bin", save, 4);
    EXPECT_EQ(done.Status, StatusCompleted) << done.Error;
  }
  SetLogSink(nullptr);

  const std::regex retry("分片重试 .* 字节 (\\d+)-(-?\\d+)，(\\d+) 毫秒后");
  int retries = 0;
  for (const std::string& line : lines) {
    std::smatch m;
    if (!std::regex_search(line, m, retry)) continue;
    ++retries;
    EXPECT_EQ(std::stoll(m[1]), 2 * MiB + 100000) << line;
    EXPECT_LE(std::stoll(m[3]), 3200 / 32) << line;
  }
  EXPECT_EQ(retries, 1);
}

// While requests fail and are tried again with no byte since, the snapshot
// names the last cause in words; once bytes come, it names none.
TEST(RetryTest, ARetryingDownloadNamesItsCauseUntilBytesCome) {
  const std::string body = Pattern(1 * MiB);
  ScriptedServer server;
  std::atomic<int> gets{0};
  server.Serve("/f.bin", RangedFile(body).PerRequest([&](const RecordedRequest& r) {
    RequestFault fault;
    if (r.method != "GET") return fault;
    if (gets.fetch_add(1) < 4) {
      fault.refuseStatus = 503;
    } else {
      fault.rate = 400 * KiB;  // slow enough for a snapshot with bytes
    }
    return fault;
  }));
  EngineOptions options = testing::QuickRetries();
  // Four refusals span several of the engine's half-second snapshots.
  options.retry.retryBase = std::chrono::milliseconds(400);
  options.retry.retryMax = std::chrono::milliseconds(400);
  options.retry.maxFailures = 10;
  Engine engine(options);
  Watcher watch(engine);
  TempDir save;
  TaskSnapshot done = download(engine, watch, server, "/f.bin", save, 1);
  ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
  EXPECT_EQ(done.Retries, 4);
  EXPECT_EQ(done.RetryCause, "");

  bool named = false;
  for (const TaskSnapshot& s : watch.History(done.ID)) {
    if (s.Status != StatusDownloading) continue;
    if (s.Downloaded == 0 && !s.RetryCause.empty()) {
      named = true;
      EXPECT_NE(s.RetryCause.find("503"), std::string::npos) << s.RetryCause;
    }
    // Looked at every 200 ms: by 256 KiB the bytes have come for 0.6 s.
    if (s.Downloaded >= 256 * KiB) {
      EXPECT_EQ(s.RetryCause, "") << "bytes came: " << s.Downloaded;
    }
  }
  EXPECT_TRUE(named) << "no snapshot named why the download was retrying";
}

// After a transfer broke, the next request does not trust the pool, which
// holds idle connections of an earlier download: it opens a new connection.
TEST(RetryTest, TheRequestAfterABrokenTransferGoesOnANewConnection) {
  const std::string body = Pattern(8 * MiB);
  ScriptedServer server;
  server.Serve("/warm.bin", RangedFile(body));
  server.Serve("/f.bin", RangedFile(body).ResetAfter(100000).FaultOnlyFrom(0));
  Engine engine(testing::QuickRetries());
  Watcher watch(engine);
  TempDir save;
  // Four connections whose answers ended cleanly wait in the pool.
  ASSERT_EQ(download(engine, watch, server, "/warm.bin", save, 4).Status, StatusCompleted);
  TaskSnapshot done = download(engine, watch, server, "/f.bin", save, 1);
  ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
  EXPECT_EQ(done.Retries, 1);

  std::vector<RecordedRequest> requests = server.Requests();
  auto reset = std::find_if(requests.begin(), requests.end(), [](const RecordedRequest& r) { return r.reset; });
  ASSERT_NE(reset, requests.end());
  // The connection's next request, for whatever bytes it takes next.
  auto next = std::find_if(reset + 1, requests.end(), [](const RecordedRequest& r) { return r.path == "/f.bin"; });
  ASSERT_NE(next, requests.end());
  for (auto earlier = requests.begin(); earlier != next; ++earlier) {
    EXPECT_NE(earlier->connection, next->connection)
        << "the request after the break went on connection " << next->connection << ", which had carried "
        << earlier->method << " " << earlier->path;
  }
}

}  // namespace
}  // namespace kelto::faults
