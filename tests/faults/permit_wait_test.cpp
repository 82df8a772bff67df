// Connections of many downloads share the engine's 64 connection permits. A
// connection that waits for one has asked the server nothing yet: however
// long it waits, that is no stall, and a slow but healthy server is never
// asked twice for the same bytes.

#include <gtest/gtest.h>

#include "base/format.h"
#include "downloader/engine/engine.h"
#include "fault_support.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

TEST(PermitWaitTest, ConnectionsWaitingForAPermitAreNeverCountedAsStalled) {
#if defined(__SANITIZE_THREAD__)
  // 160 MiB through one instrumented network thread starve healthy requests
  // for seconds: under ThreadSanitizer a silence here is not the server's.
  GTEST_SKIP() << "too slow to be healthy under ThreadSanitizer";
#endif
  // 5 downloads of 16 connections: 80 connections for 64 permits. The first
  // pieces take 5.3 s at 384 KiB/s, so 16 connections wait about that long
  // for a permit, longer than the stall time; a slower machine makes both
  // the pieces and the wait longer.
  constexpr int kTasks = 5;
  constexpr int kConnections = 16;
  constexpr int64_t kSize = 32 * MiB;
  const std::string body = Pattern(kSize);
  ScriptedServer server;
  EngineOptions options = testing::QuickRetries();
  options.retry.stallTimeout = 4s;
  Engine engine(options);
  Watcher watch(engine);
  TempDir save;
  std::vector<std::string> ids;
  for (int i = 0; i < kTasks; ++i) {
    std::string path = Format("/f%d.bin", i);
    server.Serve(path, RangedFile(body).Rate(384 * 1024));
    Result<TaskSnapshot> added = engine.AddTask(server.Url(path), save.path(), kConnections);
    ASSERT_TRUE(added.ok());
    ids.push_back(added->ID);
  }
  for (const std::string& id : ids) engine.Start(id);
  int retries = 0;
  for (const std::string& id : ids) {
    TaskSnapshot done = watch.WaitFor(
        id, [](const TaskSnapshot& s) { return s.Status == StatusCompleted || s.Status == StatusFailed; }, 120s);
    ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
    EXPECT_EQ(done.Threads, kConnections);
    EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body);
    retries += done.Retries;
  }
  EXPECT_EQ(retries, 0) << "a healthy server's requests were given up as stalled";
}

}  // namespace
}  // namespace kelto::faults
