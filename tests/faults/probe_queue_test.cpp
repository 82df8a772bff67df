// A list of links from one server that is slow to answer HEAD requests: the
// probes take turns there, a few at a time, and the time a probe waits for
// its turn is not counted against its deadline, so every link completes.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "fault_support.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::RecordedRequest;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

// The most HEAD requests the server was answering at one moment, from the
// moment it read each one to the moment it wrote its answer.
int MostHeadsAtOnce(const std::vector<RecordedRequest>& requests) {
  std::vector<std::pair<std::chrono::steady_clock::time_point, int>> changes;
  for (const RecordedRequest& r : requests) {
    if (r.method != "HEAD") continue;
    changes.emplace_back(r.arrived, +1);
    changes.emplace_back(r.lastWrite, -1);
  }
  // An answer that ends as another arrives does not overlap it.
  std::sort(changes.begin(), changes.end());
  int now = 0, most = 0;
  for (const auto& [when, change] : changes) most = std::max(most, now += change);
  return most;
}

TEST(ProbeQueueTest, LinksFromASlowServerProbeAFewAtATimeAndAllComplete) {
  constexpr int kLinks = 30;
  ScriptedServer server;
  std::string body = Pattern(16 * 1024, 5);
  for (int i = 0; i < kLinks; ++i) {
    server.Serve(Format("/f%d.bin", i),
                 RangedFile(body).HeadDelay(std::chrono::milliseconds(400)));
  }
  EngineOptions options = testing::QuickRetries();
  options.maxDownloads = 2;
  // Shorter than the probes' turns take together (30 probes, a few at a
  // time, 0.4 s each), longer than one probe.
  options.retry.probeTimeout = std::chrono::milliseconds(1500);
  TempDir dir;
  Engine engine(options);
  Watcher watch(engine);
  std::vector<std::string> ids;
  for (int i = 0; i < kLinks; ++i) {
    Result<TaskSnapshot> added = engine.AddTask(server.Url(Format("/f%d.bin", i)), dir.path(), 1);
    ASSERT_TRUE(added.ok());
    ids.push_back(added->ID);
  }
  for (const std::string& id : ids) engine.Start(id);
  for (const std::string& id : ids) {
    TaskSnapshot done = watch.WaitFor(
        id, [](const TaskSnapshot& s) { return s.Status == StatusCompleted || s.Status == StatusFailed; }, 120s);
    EXPECT_EQ(done.Status, StatusCompleted) << id << ": " << done.Error;
  }
  const int most = MostHeadsAtOnce(server.Requests());
  // The two downloads at once and three probes ahead of them.
  EXPECT_LE(most, 5);
  EXPECT_GE(most, 2) << "the probes took turns one by one";
}

}  // namespace
}  // namespace kelto::faults
