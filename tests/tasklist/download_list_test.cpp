/*
 * Checks what the saved download list holds and what a restart makes of it. The first cases hand
 * made-up snapshots to a DownloadList, flush it and read its file back with OpenList. The
 * RestartTest case runs real engines against a scripted server: one run leaves a download in some
 * state, then two further runs on the same folders must restore it. Session joins an engine and a
 * list for such a run, and its WaitFor is what passes snapshots from the one to the other.
 */
#include "tasklist/download_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/path.h"
#include "downloader/plan/speed_meter.h"
#include "downloader/run/digest.h"
#include "downloader/sidecar/progress.h"
#include "platform/files.h"
#include "support/engine_watcher.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"
#include "tasklist/list_store.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

constexpr int64_t MiB = 1024 * 1024;

// The list's file as a new start of the program reads it.
std::vector<ListEntry> inFile(const std::string& folder) { return OpenList(folder).entries; }

// The ID and the names are fixed, so successive calls read as one download moving on. A case that
// needs a second task changes the ID and URL itself.
TaskSnapshot snap(Status status, int64_t downloaded = 0, double speed = 0) {
  TaskSnapshot s;
  s.ID = "task-1";
  s.URL = "http://example.com/a.iso";
  s.FileName = "a.iso";
  s.FilePath = "/dl/a.iso";
  s.FileSize = 100 * MiB;
  s.Threads = 8;
  s.Status = status;
  s.Downloaded = downloaded;
  s.Speed = speed;
  s.Duration = downloaded;  // grows with the bytes
  return s;
}

// Follows one task from pending through running, paused and running again to the close, reading
// the file after each Flush. Byte counts and speed are expected in the file after the pause and
// after RecordClose, not after the ticks between.
TEST(DownloadListTest, WritesWhatARestartShowsAndNotTheRunningFigures) {
  TempDir settings;
  DownloadList list(settings.path());
  ASSERT_EQ(list.notice(), "");
  TaskSnapshot added = snap(StatusPending);
  added.FilePath.clear();
  added.FileSize = -1;
  added.Threads = 0;
  // Track is told 16 connections, yet the file is expected to hold 8: the snapshots observed later
  // carry Threads = 8, and the entry follows them.
  list.Track(added, "/dl", 16);
  list.Observe(snap(StatusQueued));
  for (int i = 1; i <= 50; ++i) list.Observe(snap(StatusDownloading, i * MiB, 1000.0 * i));
  list.Observe(snap(StatusDownloading, 51 * MiB, 0));  // stalled: no speed
  list.Flush();
  std::vector<ListEntry> kept = inFile(settings.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].state, ListState::Running);
  EXPECT_EQ(kept[0].downloaded, 0) << "figures of a running download are not written at each tick";
  EXPECT_EQ(kept[0].saveDir, "/dl");
  EXPECT_EQ(kept[0].connections, 8);

  list.Observe(snap(StatusPaused, 52 * MiB));
  list.Flush();
  kept = inFile(settings.path());
  EXPECT_EQ(kept[0].state, ListState::Paused);
  EXPECT_EQ(kept[0].downloaded, 52 * MiB);
  // Tick 50 had the speed 1000.0 * 50 = 50000. The stalled tick at 51 MiB and the pause itself
  // both carry speed 0, which must not replace it.
  EXPECT_EQ(kept[0].lastSpeed, 50000.0) << "the last speed it had while bytes came";

  // The program closes while it runs again: its figures are written once.
  list.Observe(snap(StatusQueued, 52 * MiB));
  list.Observe(snap(StatusDownloading, 60 * MiB, 7000));
  list.RecordClose();
  list.Flush();
  kept = inFile(settings.path());
  EXPECT_EQ(kept[0].state, ListState::Running);
  EXPECT_EQ(kept[0].downloaded, 60 * MiB);
  EXPECT_EQ(kept[0].lastSpeed, 7000.0);
}

// Covers both ways out of the list: task-1 leaves through a snapshot with Removed set, task-2
// through Forget with its ID.
TEST(DownloadListTest, ARemovedOrForgottenTaskLeavesTheList) {
  TempDir settings;
  DownloadList list(settings.path());
  TaskSnapshot a = snap(StatusFailed);
  TaskSnapshot b = snap(StatusCompleted);
  b.ID = "task-2";
  b.URL = "http://example.com/b.iso";
  list.Track(a, "/dl", 8);
  list.Track(b, "/dl", 8);
  list.Flush();
  ASSERT_EQ(inFile(settings.path()).size(), 2u);

  TaskSnapshot gone = a;
  gone.Status = StatusCanceled;
  gone.Removed = true;
  list.Observe(gone);
  list.Forget("task-2");
  list.Observe(snap(StatusDownloading, MiB, 5));  // nothing of a dropped task is written again
  list.Flush();
  EXPECT_TRUE(inFile(settings.path()).empty());
  EXPECT_FALSE(list.keeps("task-1"));
}

// A paused download given a new link (更新链接): the entry names the new
// link at once, and keeps its session.
TEST(DownloadListTest, ANewLinkIsWrittenAndTheSessionStays) {
  TempDir settings;
  DownloadList list(settings.path());
  RequestSession session;
  session.headers.emplace_back("Referer", "http://example.com/page");
  list.Track(snap(StatusPaused, 3 * MiB), "/dl", 8, session);
  list.Flush();
  TaskSnapshot relinked = snap(StatusPaused, 3 * MiB);
  relinked.URL = "http://mirror.example.com/a.iso?sig=2";
  // The session went in through Track, and Observe passes only a snapshot. The checks below show
  // that taking over the new URL leaves the stored headers in place.
  list.Observe(relinked);
  list.Flush();
  std::vector<ListEntry> kept = inFile(settings.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].url, relinked.URL);
  EXPECT_EQ(kept[0].session.headers, session.headers);
  EXPECT_EQ(kept[0].downloaded, 3 * MiB);
}

// The program's start and end as the window goes through them: the list
// restores into a new engine, sees every snapshot, and records the close.
class Session {
 public:
  // The members are built first, engine before list, so both exist when RestoreInto runs in the
  // body. Its result is kept for the case to compare with what the earlier run left.
  Session(const std::string& settings, const std::string& saveFolder)
      : engine(testing::QuickRetries()), list(settings) {
    restored = list.RestoreInto(engine, saveFolder);
  }
  ~Session() { Close(); }

  // The task enters the list before it starts, so the list has its entry by the time WaitFor
  // passes on snapshots of the run. When the link cannot be added, the failure is recorded and the
  // ID is empty.
  std::string Add(const std::string& link, const std::string& folder) {
    Result<TaskSnapshot> added = engine.AddTask(link, folder, 4);
    EXPECT_TRUE(added.ok());
    if (!added) return "";
    list.Track(*added, folder, 4);
    engine.Start(added->ID);
    return added->ID;
  }

  // Hands the engine's snapshots to the list until one of `id` satisfies `done`.
  TaskSnapshot WaitFor(const std::string& id, const std::function<bool(const TaskSnapshot&)>& done) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      // The short wait lets the loop check its deadline even when the engine sends nothing.
      std::optional<TaskSnapshot> s = engine.Events().PopFor(50ms);
      if (!s) continue;
      // The list gets each snapshot before the ID is compared, so other tasks, and states passed
      // on the way to `done`, reach it too.
      list.Observe(*s);
      if (s->ID != id) continue;
      // Counts only speeds above 0 while bytes come, the same rule the list is held to, so that
      // the estimate after a restart can be computed from this value.
      if (s->Status == StatusDownloading && s->Speed > 0) lastSpeed = s->Speed;
      if (done(*s)) return *s;
    }
    // The caller gets an empty snapshot and goes on; the recorded failure is what marks the test.
    ADD_FAILURE() << "timed out waiting for " << id;
    return {};
  }

  // Takes effect once, since a case may close the run itself and the destructor calls this again.
  // Snapshots still queued in the engine are not passed on, so the list records its close from
  // what WaitFor has shown it.
  void Close() {
    if (closed_) return;
    closed_ = true;
    engine.Shutdown();
    list.RecordClose();
  }

  Engine engine;
  DownloadList list;
  std::vector<TaskSnapshot> restored;
  double lastSpeed = 0;  // of the last download waited for

 private:
  bool closed_ = false;
};

// Serves one 16 MiB body under three paths: with a matching digest, with a misleading ETag, and at
// a limited rate, so that a test waiting for the first MiB can still catch the download
// unfinished.
class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> digest = fileDigest(sourceDir.write("source", body), DigestAlgorithm::SHA256);
    ASSERT_TRUE(digest.ok());
    sha256 = *digest;
    md5 = fileMD5(sourceDir.file("source")).value();
    // sha256 is hexadecimal text, while Repr-Digest carries the base64 of the raw bytes between
    // colons: 64 digits become 32 bytes and then 44 characters.
    server.Serve("/done.bin", Script::File(body).Ranges().Header(
                                  "Repr-Digest", "sha-256=:" + testing::Base64Of(testing::BytesOfHex(sha256)) + ":"));
    // An ETag that looks like an MD5 and is none (as of an encrypted object).
    server.Serve("/tagged.bin", Script::File(body).Ranges().ETag("\"0123456789abcdef0123456789abcdef\""));
    server.Serve("/slow.bin", Script::File(body).Ranges().Rate(MiB));
  }

  const std::string body = testing::PatternBytes(16 * MiB);
  TempDir sourceDir;
  std::string sha256, md5;
  ScriptedServer server;
};

// The folders of one case.
struct Folders {
  // Must stay the first member, because the paths below are initialised from it in the order of
  // declaration. The test creates `settings` and `save`, but not `other`.
  TempDir root;
  const std::string settings = root.file("settings");
  const std::string save = root.file("save");
  const std::string other = root.file("other");
};

// What the first run left behind.
struct Left {
  TaskSnapshot last;     // the last snapshot the list saw
  double lastSpeed = 0;  // measured while it ran; 0: the list did not see it run
};

// Each case gets fresh folders. `leave` acts in the first run and returns the last snapshot,
// `between` may change files while no run is open, and then two restarts must each restore exactly
// one task that matches what was left.
TEST_F(RestartTest, EachDownloadComesBackAsItWasLeft) {
  using Leave = std::function<Left(ScriptedServer&, Folders&, Session&)>;
  struct Case {
    const char* what;
    Leave leave;
    std::function<void(Folders&)> between;
    // Expected after both restarts. It can differ from the state at the close: a download that was
    // still running comes back paused.
    Status status;
    std::string notice;  // how the list's notice at the first restart begins
  };
  auto pausedAfterAWhile = [](bool inOtherFolder) -> Leave {
    // The folder choice is captured by value, as the returned function runs long after the call
    // that made it has ended.
    return [inOtherFolder](ScriptedServer& server, Folders& f, Session& run) {
      const std::string id = run.Add(server.Url("/slow.bin"), inOtherFolder ? f.other : f.save);
      // Waiting for a speed above 0 as well as for bytes makes sure that run.lastSpeed is set,
      // which the check of the estimate needs.
      run.WaitFor(id, [](const TaskSnapshot& s) { return s.Downloaded >= MiB && s.Speed > 0; });
      run.engine.Pause(id);
      // Braces evaluate from left to right, so run.lastSpeed is read after WaitFor has seen the
      // last ticks before the pause.
      return Left{run.WaitFor(id, [](const TaskSnapshot& s) { return s.Status == StatusPaused; }), run.lastSpeed};
    };
  };
  const Case cases[] = {
      {"completed, with its digest",
       [this](ScriptedServer& server, Folders& f, Session& run) {
         const std::string id = run.Add(server.Url("/done.bin"), f.save);
         Left left{run.WaitFor(id, [](const TaskSnapshot& s) { return s.Status == StatusCompleted; })};
         EXPECT_EQ(left.last.DigestAlgorithm, DigestAlgorithm::SHA256);
         EXPECT_EQ(left.last.Digest, sha256);
         EXPECT_TRUE(DigestVerified(left.last));
         EXPECT_EQ(left.last.ChecksumFrom, "Repr-Digest");
         return left;
       },
       {}, StatusCompleted, ""},
      {"completed, its ETag not its MD5",
       [this](ScriptedServer& server, Folders& f, Session& run) {
         const std::string id = run.Add(server.Url("/tagged.bin"), f.save);
         Left left{run.WaitFor(id, [](const TaskSnapshot& s) { return s.Status == StatusCompleted; })};
         // The ETag has the form of an MD5 but another value. The download must still complete,
         // with the MD5 of the received bytes as its digest.
         EXPECT_EQ(left.last.Digest, md5);
         EXPECT_TRUE(ETagIsNotTheDigest(left.last));
         return left;
       },
       {}, StatusCompleted, ""},
      {"failed, with its error",
       [](ScriptedServer& server, Folders& f, Session& run) {
         // SetUp serves nothing under this path, so the download is expected to fail; its error
         // text must survive the restarts.
         const std::string id = run.Add(server.Url("/missing.bin"), f.save);
         return Left{run.WaitFor(id, [](const TaskSnapshot& s) { return s.Status == StatusFailed; })};
       },
       {}, StatusFailed, ""},
      {"paused, with its speed", pausedAfterAWhile(false), {}, StatusPaused, ""},
      {"paused in another folder", pausedAfterAWhile(true), {}, StatusPaused, ""},
      {"running when the program closed",
       [](ScriptedServer& server, Folders& f, Session& run) {
         const std::string id = run.Add(server.Url("/slow.bin"), f.other);
         TaskSnapshot running =
             run.WaitFor(id, [](const TaskSnapshot& s) { return s.Downloaded >= MiB && s.Speed > 0; });
         // Closes without a pause first. The snapshot returned may be older than the stop, which
         // is one reason why the checks compare Downloaded with the sidecar and not with
         // left.last.
         run.Close();
         return Left{running, run.lastSpeed};
       },
       {}, StatusPaused, ""},
      {"paused, then the list was damaged", pausedAfterAWhile(false),
       [](Folders& f) {
         // Written after the first run has closed, so the list cannot overwrite it. The download
         // can then only be found by its sidecar in the save folder.
         ASSERT_TRUE(platform::WriteFile(JoinPath(f.settings, ListStore::kFileName), "garbage, not a list").ok());
       },
       StatusPaused, "下载列表文件已损坏"},
      {"paused by a run that kept no list",
       [](ScriptedServer& server, Folders& f, Session&) {
         // This engine has no DownloadList, and the Session passed in never hears of the task.
         // Left::lastSpeed stays 0, and only the sidecar in f.save tells the restart of the
         // download.
         Engine engine(testing::QuickRetries());
         testing::Watcher watch(engine);
         Result<TaskSnapshot> added = engine.AddTask(server.Url("/slow.bin"), f.save, 4);
         EXPECT_TRUE(added.ok());
         engine.Start(added->ID);
         watch.WaitFor(added->ID, [](const TaskSnapshot& s) { return s.Downloaded >= MiB; });
         engine.Pause(added->ID);
         return Left{watch.WaitPaused(added->ID)};
       },
       {}, StatusPaused, ""},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folders f;
    ASSERT_TRUE(platform::CreateFolders(f.save).ok());
    ASSERT_TRUE(platform::CreateFolders(f.settings).ok());
    Left left;
    {
      // The braces end the first run here: its destructor shuts the engine down and records the
      // close before `between` or a restart touches the folders.
      Session first(f.settings, f.save);
      left = c.leave(server, f, first);
    }
    if (c.between) c.between(f);

    // Twice: the second start finds it in the list, also when the first
    // found it by its sidecar.
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start == 1 ? "first restart" : "second restart");
      Session next(f.settings, f.save);
      // Only the first restart may report the damage; by the second, the list has been started
      // anew and must open without a notice.
      const std::string notice = start == 1 ? c.notice : "";
      if (notice.empty()) {
        EXPECT_EQ(next.list.notice(), "");
      } else {
        EXPECT_EQ(next.list.notice().substr(0, notice.size()), notice) << next.list.notice();
      }
      ASSERT_EQ(next.restored.size(), 1u);
      const TaskSnapshot& s = next.restored[0];
      EXPECT_EQ(s.Status, c.status);
      EXPECT_EQ(s.URL, left.last.URL);
      EXPECT_EQ(s.FilePath, left.last.FilePath);
      EXPECT_EQ(s.Error, left.last.Error);
      if (c.status == StatusCompleted) {
        EXPECT_EQ(s.DigestAlgorithm, left.last.DigestAlgorithm);
        EXPECT_EQ(s.Digest, left.last.Digest);
        EXPECT_EQ(s.ChecksumFrom, left.last.ChecksumFrom);
        // Checked, or not checked because the ETag was not the MD5, as it was.
        EXPECT_EQ(DigestVerified(s), DigestVerified(left.last));
        EXPECT_EQ(ETagIsNotTheDigest(s), ETagIsNotTheDigest(left.last));
        EXPECT_EQ(s.Downloaded, 16 * MiB);
      }
      if (c.status == StatusPaused) {
        Result<Progress> saved = LoadProgressFile(ProgressPath(s.FilePath));
        ASSERT_TRUE(saved.ok());
        EXPECT_EQ(s.Downloaded, saved->TotalDownloaded) << "the sidecar holds the truth";
        // The remaining time at the speed it had, where the list saw it
        // run; else at the nominal rate.
        if (left.lastSpeed > 0 && c.notice.empty()) {
          // The case with a notice is left out although its speed was measured: that speed was
          // stored in the list and went with it.
          EXPECT_EQ(s.Estimate, SpeedMeter::RemainingAt(s.FileSize - s.Downloaded, left.lastSpeed));
        } else {
          // Bytes left divided by the nominal rate of all threads, in nanoseconds. With 12 MiB
          // left and 4 threads this is 12582912 / (1572864 * 4) = 2 seconds, so 2e9.
          EXPECT_EQ(s.Estimate, static_cast<int64_t>(static_cast<double>(s.FileSize - s.Downloaded) /
                                                     (1572864.0 * s.Threads) * 1e9));
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelto
