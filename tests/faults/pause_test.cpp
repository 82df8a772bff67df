// kelto-get interrupted (Ctrl-C pauses) while its server keeps sending and
// its disk is slow, so that connections are in the middle of writes when the
// pause comes: the sidecar it leaves holds the counters of after the last
// write, claiming every byte on disk and none that is not.

#include <gtest/gtest.h>
#include <signal.h>

#include "fault_support.h"
#include "support/child_process.h"
#include "support/io_faults.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::ChildProcess;
using testing::RecordedRequest;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

// Expects that every range of the sidecar of `dataPath` ends its claim where
// its written bytes end: the next bytes of the data file were never written
// (they are still the zeros the file was extended with, unlike `body`).
void ExpectNoWrittenByteUnclaimed(const std::string& dataPath, const std::string& body) {
  Result<Progress> saved = LoadProgressFile(ProgressPath(dataPath));
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  std::string data = platform::ReadFile(dataPath).value();
  for (const ChunkProgress& c : saved->Chunks) {
    int64_t next = c.Start + c.Downloaded;
    int64_t look = std::min<int64_t>(4096, c.End + 1 - next);
    if (look <= 0) continue;
    EXPECT_NE(data.compare(static_cast<size_t>(next), static_cast<size_t>(look), body, static_cast<size_t>(next),
                           static_cast<size_t>(look)),
              0)
        << "the range at " << c.Start << " has bytes on disk past its claim of " << c.Downloaded
        << ": the sidecar was not saved again after the last write";
  }
}

TEST(PauseTest, InterruptWhileWritesAreUnderWaySavesTheFinalCounters) {
  TempDir sandbox;
  const int64_t size = 32 * MiB;
  std::string body = Pattern(size, 17);
  ScriptedServer server;
  server.Serve("/f.bin", RangedFile(body));
  const std::string save = sandbox.file("save");
  const std::string data = JoinPath(save, "f.bin");
  TempDir logs;
  // Every write of the data file takes 50 ms: at any moment the connections
  // are almost surely inside one.
  ChildProcess get({KELTO_GET_PATH, "-c", "4", "-d", save, server.Url("/f.bin")}, logs.path(),
                   testing::IoFaultsEnvironment({"KELTO_SLOW_DATA_WRITES=50"}));
  ASSERT_TRUE(get.started());
  ASSERT_TRUE(server.WaitUntil(
      [](const std::vector<RecordedRequest>& requests) {
        int64_t sent = 0;
        for (const RecordedRequest& r : requests) sent += r.bodySent;
        return sent >= 8 * MiB;
      },
      60s))
      << get.Stderr();
  get.Signal(SIGINT);
  ASSERT_EQ(get.Wait(), 130) << get.Stderr();
  EXPECT_NE(get.Stderr().find("已暂停"), std::string::npos) << get.Stderr();
  EXPECT_GT(ExpectSidecarMatchesDisk(data, body), 0);
  ExpectNoWrittenByteUnclaimed(data, body);
}

}  // namespace
}  // namespace kelto::faults
