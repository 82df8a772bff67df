// Servers that behave like real ones: one connection much slower than the
// others, every connection reset once, a connection that goes silent, a cap
// on connections, and a Retry-After on every range's first try. Each download
// completes on its own, byte for byte, never with more requests at once than
// connections, and the server sees no byte asked for twice beyond what a
// retry, a stall or a split explains.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/format.h"
#include "downloader/engine/engine.h"
#include "downloader/run/digest.h"
#include "fault_support.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::RecordedRequest;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

constexpr int64_t kSize = 16 * MiB;

struct ServerBehaviour {
  const char* name;
  Script (*apply)(Script);
  int connections;
  // What the download must have had to do.
  int minRetries = 0;
  int minSplits = 0;
  int minRetired = 0;
  std::chrono::milliseconds stallTimeout{10000};
};

// The first byte a GET asked for; 0 without a Range.
int64_t askedFrom(const RecordedRequest& r) {
  std::optional<std::string> range = r.Header("Range");
  return range ? std::stoll(range->substr(range->find('=') + 1)) : 0;
}
// Bytes a GET asked for; `size` - first without an end.
int64_t askedLength(const RecordedRequest& r, int64_t size) {
  std::optional<std::string> range = r.Header("Range");
  if (!range) return size;
  size_t dash = range->find('-');
  int64_t first = askedFrom(r);
  if (dash + 1 == range->size()) return size - first;
  return std::stoll(range->substr(dash + 1)) - first + 1;
}

// The most GETs the server was answering at one moment. An answer counts
// from its arrival to the start of its last write, inside the time the client
// held the request, so the count never exceeds the client's connections.
int mostAnswersAtOnce(const std::vector<RecordedRequest>& gets) {
  std::vector<std::pair<std::chrono::steady_clock::time_point, int>> edges;
  for (const RecordedRequest& r : gets) {
    if (r.lastWrite <= r.arrived) continue;
    edges.emplace_back(r.arrived, 1);
    edges.emplace_back(r.lastWrite, -1);
  }
  // At equal times an end comes before a start.
  std::sort(edges.begin(), edges.end());
  int now = 0, most = 0;
  for (const auto& edge : edges) most = std::max(most, now += edge.second);
  return most;
}

void expectCompleteDownload(const ServerBehaviour& b, const std::string& body, const std::string& digest) {
  ScriptedServer server;
  // As real servers do, the answer to HEAD announces ranges, so the probe
  // asks nothing more.
  server.Serve("/f.bin", b.apply(RangedFile(body).Header(
                              "ETag", "\"" + digest + "\"")));
  EngineOptions options = testing::QuickRetries();
  options.retry.stallTimeout = b.stallTimeout;
  // The real back-off: no row may lean on quick retries.
  options.retry.retryBase = std::chrono::seconds(1);
  Engine engine(options);
  Watcher watch(engine);
  TempDir save;
  Result<TaskSnapshot> added = engine.AddTask(server.Url("/f.bin"), save.path(), b.connections);
  ASSERT_TRUE(added.ok());
  engine.Start(added->ID);
  std::vector<TaskSnapshot> seen;
  TaskSnapshot done = watch.WaitFor(
      added->ID, [&](const TaskSnapshot& s) {
        seen.push_back(s);
        return s.Status == StatusCompleted || s.Status == StatusFailed || s.Status == StatusPaused;
      },
      std::chrono::seconds(60));
  ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
  EXPECT_EQ(done.Error, "");
  EXPECT_EQ(done.MD5, digest);
  EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body) << "the file differs from the served one";
  // Waiting for a retry is still downloading: no other state, no error.
  for (const TaskSnapshot& s : seen) {
    EXPECT_TRUE(s.Status == StatusProbing || s.Status == StatusPending || s.Status == StatusQueued ||
                s.Status == StatusDownloading || s.Status == StatusVerifying || s.Status == StatusCompleted)
        << String(s.Status);
    EXPECT_EQ(s.Error, "");
  }
  EXPECT_GE(done.Retries, b.minRetries);
  EXPECT_GE(done.Splits, b.minSplits);
  EXPECT_GE(done.RetiredConnections, b.minRetired);

  // What the server saw. Never more answers at once than connections asked
  // for. Two answers it sent in full overlap only where a split gave the rest
  // of one to another connection: the later one starts inside the earlier
  // one, never at its start, and there are no more such overlaps than
  // splits.
  std::vector<RecordedRequest> gets;
  for (const RecordedRequest& r : server.Requests()) {
    if (r.method == "GET") gets.push_back(r);
  }
  EXPECT_LE(mostAnswersAtOnce(gets), b.connections);
  int64_t sent = 0;
  int cut = 0;
  std::vector<std::pair<int64_t, int64_t>> whole;
  for (const RecordedRequest& r : gets) {
    sent += r.bodySent;
    cut += r.reset ? 1 : 0;
    if (r.status == 206 && !r.reset && !r.stalled && r.bodySent == askedLength(r, kSize)) {
      whole.emplace_back(askedFrom(r), askedFrom(r) + r.bodySent);
    }
  }
  std::sort(whole.begin(), whole.end());
  int overlaps = 0;
  for (size_t i = 1; i < whole.size(); ++i) {
    if (whole[i - 1].second <= whole[i].first) continue;
    ++overlaps;
    EXPECT_GT(whole[i].first, whole[i - 1].first) << "two answers from byte " << whole[i].first;
  }
  EXPECT_LE(overlaps, done.Splits);
  // A cut answer is retried, unless a split had given its rest to another
  // connection already.
  EXPECT_GE(done.Retries + done.Splits, cut);
  EXPECT_GE(sent, kSize);
  // Each byte was counted, and so written, once.
  EXPECT_EQ(done.Downloaded, kSize);

  // What the engine asked for again, and why. (Not what the server sent:
  // whole answers go into the socket buffers faster than a slow client
  // writes them, under a sanitizer or on a loaded machine, and a split then
  // asks again for bytes that had arrived but were not written yet; how many
  // depends on the machine, not on the engine.) A request that starts inside
  // bytes an earlier answer delivered needs a cause the engine counted:
  // inside an answer that came whole, a split; inside one that broke off
  // (reset, stalled, cut short), a retry or a takeover. A place asked from
  // again after a refusal counts once.
  std::set<int64_t> insideWhole, afterBreak;
  for (size_t i = 0; i < gets.size(); ++i) {
    const int64_t from = askedFrom(gets[i]);
    for (size_t j = 0; j < i; ++j) {
      const RecordedRequest& e = gets[j];
      if (from < askedFrom(e) || from >= askedFrom(e) + e.bodySent) continue;
      bool broke = e.reset || e.stalled || e.bodySent < askedLength(e, kSize);
      (broke ? afterBreak : insideWhole).insert(from);
    }
  }
  EXPECT_LE(static_cast<int>(insideWhole.size()), done.Splits) << "bytes asked for again without a split";
  EXPECT_LE(static_cast<int>(afterBreak.size()), done.Retries + done.Splits)
      << "bytes asked for again after a break, without a retry or a takeover";
}

TEST(RealServerTest, DownloadsCompleteOnTheirOwnAndNoByteIsFetchedTwiceWithoutCause) {
  const std::string body = Pattern(kSize);
  TempDir sandbox;
  std::string digest = fileMD5(sandbox.write("source.bin", body)).value();
  const ServerBehaviour behaviours[] = {
      // 8 connections at 4 MiB/s, one of them at 256 KiB/s: idle ones take
      // over the slow one's rest.
      {"uneven", [](Script s) { return s.Rate(4 * MiB).SlowConnection(2, 256 * 1024); }, 8, 0, 1},
      // How many answers a reset cuts depends on where the pieces end (an
      // answer that ends right on the count loses only its connection), so
      // the retries are checked against the cuts the server made.
      {"every connection reset once after 1 MiB", [](Script s) { return s.ResetConnectionsAfter(MiB); }, 8, 1},
      // One connection goes silent with its socket open; the others take its
      // bytes over long before the stall time.
      {"silent connection", [](Script s) { return s.SilentConnection(3, 300000); }, 8, 0, 1, 0,
       std::chrono::milliseconds(60000)},
      // The server takes 4 connections; the default 16 are asked for.
      {"four connections at most", [](Script s) { return s.Rate(8 * MiB).MaxConcurrentRequests(4); }, 16, 0, 0, 1},
      {"Retry-After on every range's first try", [](Script s) { return s.RefuseFirstTryOfEachRange(503, "1"); }, 4,
       4},
  };
  // Each row on its own: a row that fails does not keep the others from running.
  for (const ServerBehaviour& b : behaviours) {
    SCOPED_TRACE(b.name);
    expectCompleteDownload(b, body, digest);
  }
}

}  // namespace
}  // namespace kelto::faults
