// Pauses on a misbehaving disk. kelto-get interrupted (Ctrl-C pauses) while
// its server keeps sending and its disk is slow, so that connections are in
// the middle of writes when the pause comes: the sidecar it leaves holds the
// counters of after the last write, claiming every byte on disk and none that
// is not. A pause under a slow data sync returns to its caller at once and
// the last sidecar follows a sync; one whose syncs fail claims nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "fault_support.h"
#include "support/child_process.h"
#include "support/engine_watcher.h"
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

// One line of the I/O preload's log, or of the child's own notes.
struct LoggedCall {
  std::string what;  // "pwrite", "fdatasync", "rename", "pause-called" ...
  std::string tid;
  std::string rest;  // "begin", "end 0", the renamed-to path
};

std::vector<LoggedCall> ReadCallLog(const std::string& path) {
  std::vector<LoggedCall> calls;
  Result<std::string> text = platform::ReadFile(path);
  std::istringstream in(text.ok() ? *text : std::string());
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    LoggedCall call;
    fields >> call.what >> call.tid;
    std::getline(fields >> std::ws, call.rest);
    calls.push_back(call);
  }
  return calls;
}

size_t IndexOf(const std::vector<LoggedCall>& calls, const std::string& what) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].what == what) return i;
  }
  return calls.size();
}

// The index of the end of the fdatasync that begins at `begin`, and whether it succeeded.
std::pair<size_t, bool> SyncEnd(const std::vector<LoggedCall>& calls, size_t begin) {
  for (size_t i = begin + 1; i < calls.size(); ++i) {
    if (calls[i].what == "fdatasync" && calls[i].tid == calls[begin].tid && calls[i].rest.starts_with("end")) {
      return {i, calls[i].rest == "end 0"};
    }
  }
  return {calls.size(), false};
}

// The engine paused the way the window pauses it, in a process of its own
// under the I/O preload. It is the child half of
// APauseReturnsBeforeTheSlowSyncAndTheLastSidecarFollowsADataSync, which
// starts this binary with --gtest_also_run_disabled_tests to run it: the
// preload must be in place before the process starts, so it cannot run in
// the test's own process, and DISABLED_ keeps a plain run from starting it
// without its server and log.
TEST(PauseChild, DISABLED_PauseUnderASlowSync) {
  const char* url = std::getenv("KELTO_PAUSE_URL");
  const char* dir = std::getenv("KELTO_PAUSE_DIR");
  const char* log = std::getenv("KELTO_IO_LOG");
  ASSERT_TRUE(url && dir && log);
  auto note = [log](const std::string& what) {
    std::string line = what + " " + std::to_string(::gettid()) + "\n";
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  };
  Engine engine;
  Watcher watch(engine);
  Result<TaskSnapshot> added = engine.AddTask(url, dir, 4);
  ASSERT_TRUE(added.ok());
  engine.Start(added->ID);
  watch.WaitFor(
      added->ID, [](const TaskSnapshot& s) { return s.Status == StatusDownloading && s.Downloaded >= MiB; }, 120s);
  note("pause-called");
  engine.Pause(added->ID);
  note("pause-returned");
  TaskSnapshot paused = watch.WaitPaused(added->ID, 120s);
  ASSERT_EQ(paused.Status, StatusPaused);
  note("paused-saved");
}

TEST(PauseTest, APauseReturnsBeforeTheSlowSyncAndTheLastSidecarFollowsADataSync) {
  TempDir sandbox;
  std::string body = Pattern(32 * MiB, 23);
  ScriptedServer server;
  // Each connection receives 1 MiB a second: writes go on when the pause comes.
  server.Serve("/f.bin", Script::File(body).Ranges().Header("Accept-Ranges", "bytes").Rate(MiB));
  const std::string save = sandbox.file("save");
  const std::string data = JoinPath(save, "f.bin");
  const std::string log = sandbox.file("io.log");
  TempDir logs;
  // Every data sync takes 1.5 s, as on a slow disk.
  ChildProcess child({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                      "--gtest_filter=PauseChild.DISABLED_PauseUnderASlowSync"},
                     logs.path(),
                     testing::IoFaultsEnvironment({"KELTO_SLOW_DATA_SYNC=1500", "KELTO_IO_LOG=" + log,
                                                   "KELTO_PAUSE_URL=" + server.Url("/f.bin"),
                                                   "KELTO_PAUSE_DIR=" + save}));
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Wait(), 0) << child.Stdout() << child.Stderr();

  std::vector<LoggedCall> calls = ReadCallLog(log);
  const size_t called = IndexOf(calls, "pause-called");
  const size_t returned = IndexOf(calls, "pause-returned");
  ASSERT_LT(returned, calls.size());
  ASSERT_LT(called, returned);
  for (size_t i = called + 1; i < returned; ++i) {
    EXPECT_NE(calls[i].tid, calls[called].tid) << "the caller itself did " << calls[i].what << " " << calls[i].rest;
    // A sync that began after the call must still be under way when it returns.
    if (calls[i].what == "fdatasync" && calls[i].rest == "begin") {
      EXPECT_GT(SyncEnd(calls, i).first, returned) << "Pause waited for a data sync";
    }
  }

  // The last sidecar written follows a successful sync of the data file that
  // began after the data file's last write before it.
  size_t lastRename = calls.size();
  for (size_t i = calls.size(); i-- > called;) {
    if (calls[i].what == "rename") {
      lastRename = i;
      break;
    }
  }
  ASSERT_LT(lastRename, calls.size()) << "no sidecar written after the pause";
  size_t lastWrite = 0;
  for (size_t i = 0; i < lastRename; ++i) {
    if (calls[i].what == "pwrite") lastWrite = i;
  }
  bool synced = false;
  for (size_t i = lastWrite + 1; i < lastRename && !synced; ++i) {
    if (calls[i].what != "fdatasync" || calls[i].rest != "begin") continue;
    auto [end, ok] = SyncEnd(calls, i);
    synced = ok && end < lastRename;
  }
  EXPECT_TRUE(synced) << "the last sidecar was written without a data sync after the last write";
  EXPECT_GT(ExpectSidecarMatchesDisk(data, body), 0);
}

// Every data sync fails, as on a device that lost written data: whatever a
// pause writes, no sidecar claims a byte, since none is known to be stored.
TEST(PauseTest, APauseWhoseDataCannotBeSyncedLeavesNoSidecarClaimingItsBytes) {
  TempDir sandbox;
  std::string body = Pattern(32 * MiB, 31);
  ScriptedServer server;
  server.Serve("/f.bin", Script::File(body).Ranges().Header("Accept-Ranges", "bytes").Rate(MiB));
  const std::string save = sandbox.file("save");
  const std::string data = JoinPath(save, "f.bin");
  TempDir logs;
  ChildProcess get({KELTO_GET_PATH, "-c", "4", "-d", save, server.Url("/f.bin")}, logs.path(),
                   testing::IoFaultsEnvironment({"KELTO_FAIL_DATA_SYNC=1"}));
  ASSERT_TRUE(get.started());
  // A few ticks' saves were tried by then.
  ASSERT_TRUE(server.WaitUntil(
      [](const std::vector<RecordedRequest>& requests) {
        int64_t sent = 0;
        for (const RecordedRequest& r : requests) sent += r.bodySent;
        return sent >= 6 * MiB;
      },
      60s))
      << get.Stderr();
  get.Signal(SIGINT);
  ASSERT_EQ(get.Wait(), 130) << get.Stderr();
  if (Result<Progress> saved = LoadProgressFile(ProgressPath(data)); saved.ok()) {
    EXPECT_EQ(saved->TotalDownloaded, 0);
    for (const ChunkProgress& c : saved->Chunks) EXPECT_EQ(c.Downloaded, 0) << "range at " << c.Start;
  }
}

}  // namespace
}  // namespace kelto::faults
