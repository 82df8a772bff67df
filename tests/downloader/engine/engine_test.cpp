#include "downloader/engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/path.h"
#include "downloader/run/digest.h"
#include "downloader/sidecar/progress.h"
#include "platform/files.h"
#include "support/engine_watcher.h"
#include "support/nginx_fixture.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;
using testing::NginxServer;
using testing::Watcher;

std::string pattern(size_t size, uint32_t seed = 12345) { return testing::PatternBytes(size, seed); }

constexpr int64_t MiB = 1024 * 1024;

class EngineTest : public ::testing::Test {
 protected:
  std::string add(const std::string& path, int threads = 4) {
    Result<TaskSnapshot> added = engine_.AddTask(server_.Url(path), dir_.path(), threads);
    EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error().message());
    return added.ok() ? added->ID : "";
  }
  bool exists(const std::string& path) { return std::filesystem::exists(FsPath(path)); }

  ScriptedServer server_;
  TempDir dir_;
  Engine engine_{testing::QuickRetries()};
  Watcher watch_{engine_};
};

TEST_F(EngineTest, AddTaskValidatesTheLinkAndNumbersTasks) {
  Result<TaskSnapshot> first = engine_.AddTask("  HTTP://Example.com/a.zip \t", "", 8);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->ID, "task-1");
  EXPECT_EQ(first->URL, "HTTP://Example.com/a.zip");
  EXPECT_EQ(first->Status, StatusPending);
  EXPECT_EQ(first->FileSize, -1);
  EXPECT_EQ(first->Threads, 0);
  EXPECT_EQ(first->FilePath, "");

  for (const char* bad : {"ftp://example.com/a.zip", "http://", "example.com/a.zip", "", "http//x"}) {
    Result<TaskSnapshot> rejected = engine_.AddTask(bad, "", 8);
    ASSERT_FALSE(rejected.ok()) << bad;
    EXPECT_EQ(rejected.error().message(), "请输入合法的 http/https 下载链接");
  }
  Result<TaskSnapshot> duplicate = engine_.AddTask("HTTP://Example.com/a.zip", "", 8);
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().message(), "该链接已经在任务列表中");

  // Rejected links used up no number.
  Result<TaskSnapshot> second = engine_.AddTask("https://example.com/b.zip", "", 8);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->ID, "task-2");
  EXPECT_EQ(engine_.Events().Size(), 0u) << "AddTask publishes nothing";
}

TEST_F(EngineTest, CommandsThatDoNotFitTheStateAreIgnored) {
  server_.Serve("/f.bin", Script::File(pattern(1000)).Ranges().StallBeforeHead());
  std::string id = add("/f.bin");
  engine_.Pause(id);  // pending: nothing to pause
  engine_.Pause("task-404");
  engine_.Start("task-404");
  engine_.Cancel("task-404");
  EXPECT_EQ(engine_.Events().Size(), 0u);

  engine_.Start(id);
  watch_.WaitStatus(id, StatusProbing);
  engine_.Start(id);  // a second start while probing starts no second probe
  ASSERT_TRUE(server_.WaitForRequests(1));

  // A cancel during the probe removes the task at once; the probe then ends quietly.
  engine_.Cancel(id);
  TaskSnapshot removed = watch_.WaitFor(id, [](const TaskSnapshot& s) { return s.Removed; });
  EXPECT_EQ(removed.Status, StatusCanceled);
  server_.Serve("/f.bin", Script::File(pattern(1000)).Ranges());
  server_.ReleaseStalls();
  // Returns once the probe threads have ended: whatever they would have
  // asked or published is out by then.
  engine_.Shutdown();
  std::vector<testing::RecordedRequest> requests = server_.Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "HEAD"; }), 1)
      << "a second probe";
  EXPECT_TRUE(watch_.History(id).back().Removed);
  EXPECT_FALSE(exists(dir_.file("f.bin")));
}

TEST_F(EngineTest, DownloadRunsThroughEveryStateAndVerifiesTheDigest) {
  std::string body = pattern(5 * MiB);
  Result<std::string> digest = fileMD5(dir_.write("source", body));
  ASSERT_TRUE(digest.ok());
  server_.Serve("/f.bin", Script::File(body).Ranges().Header("ETag", "\"" + *digest + "\""));
  std::string id = add("/f.bin", 8);
  engine_.Start(id);
  TaskSnapshot done = watch_.WaitStatus(id, StatusCompleted);

  std::vector<Status> states;
  for (const TaskSnapshot& s : watch_.History(id)) {
    if (states.empty() || states.back() != s.Status) states.push_back(s.Status);
  }
  EXPECT_EQ(states, (std::vector<Status>{StatusProbing, StatusPending, StatusQueued, StatusDownloading,
                                         StatusVerifying, StatusCompleted}));
  EXPECT_EQ(done.FilePath, dir_.file("f.bin"));
  EXPECT_EQ(done.FileSize, 5 * MiB);
  EXPECT_EQ(done.Threads, 2);  // one range per whole 2 MiB
  EXPECT_EQ(done.Downloaded, 5 * MiB);
  EXPECT_EQ(done.Error, "");
  EXPECT_EQ(done.MD5, *digest);
  EXPECT_EQ(done.ExpectedMD5, *digest);
  EXPECT_EQ(done.ChecksumFrom, "ETag");
  EXPECT_EQ(dir_.read("f.bin"), body);
  EXPECT_FALSE(exists(ProgressPath(done.FilePath)));
  EXPECT_FALSE(exists(MarkerPath(done.FilePath)));

  // A completed task ignores every command; its file stays.
  engine_.Start(id);
  engine_.Pause(id);
  engine_.Cancel(id);
  EXPECT_TRUE(exists(done.FilePath));
  EXPECT_EQ(watch_.History(id).back().Status, StatusCompleted);
}

TEST_F(EngineTest, DigestMismatchFailsAndKeepsFileAndSidecar) {
  std::string body = pattern(300000);
  server_.Serve("/f.bin",
                Script::File(body).Ranges().Header("X-Checksum-Md5", "0123456789ABCDEF0123456789ABCDEF"));
  std::string id = add("/f.bin");
  engine_.Start(id);
  TaskSnapshot failed = watch_.WaitStatus(id, StatusFailed);
  EXPECT_EQ(failed.ExpectedMD5, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(failed.Error, "校验失败：MD5 不一致（服务器 X-Checksum-Md5=0123456789abcdef0123456789abcdef，本地=" +
                              failed.MD5 + "）");
  EXPECT_TRUE(exists(failed.FilePath));
  EXPECT_TRUE(exists(ProgressPath(failed.FilePath)));
}

TEST_F(EngineTest, BodyAlwaysCutShortFailsAfterItsRetriesWithTheRangeMessage) {
  server_.Serve("/f.bin", Script::File(pattern(5000)).CutAfter(3000));
  std::string id = add("/f.bin");
  engine_.Start(id);
  TaskSnapshot failed = watch_.WaitStatus(id, StatusFailed);
  EXPECT_EQ(failed.Error, "分片数据不完整：期望到 4999，实际到 2999");
  // The first try wrote 3000 bytes; every later one started again from byte
  // 0 (the server has no ranges) and got no further: five of those in a row
  // end it.
  EXPECT_EQ(failed.Retries, 5);
  EXPECT_TRUE(exists(ProgressPath(failed.FilePath)));
}

TEST_F(EngineTest, ProbeFailureFailsTheTaskAndAStartProbesAgain) {
  server_.Serve("/gone", Script::Status(404));
  std::string id = add("/gone");
  engine_.Start(id);
  TaskSnapshot failed = watch_.WaitStatus(id, StatusFailed);
  EXPECT_EQ(failed.Error, "服务器返回 404 Not Found");

  server_.Serve("/gone", Script::File("back").Ranges());
  engine_.Start(id);
  TaskSnapshot done = watch_.WaitStatus(id, StatusCompleted);
  EXPECT_EQ(dir_.read("gone"), "back");
}

TEST_F(EngineTest, PauseKeepsTheFileAndFinalCountersAndResumeContinuesEachRange) {
  std::string body = pattern(8 * MiB);
  server_.Serve("/f.bin", Script::File(body).Ranges().StallAfter(100000));
  std::string id = add("/f.bin", 4);
  engine_.Start(id);
  watch_.WaitFor(id, [](const TaskSnapshot& s) { return s.Status == StatusDownloading && s.Downloaded >= 400000; });

  engine_.Pause(id);
  // Paused at once, 暂停中 until the run's end has saved the final counters.
  EXPECT_TRUE(watch_.WaitStatus(id, StatusPaused).Pausing);
  TaskSnapshot paused = watch_.WaitPaused(id);
  EXPECT_EQ(std::filesystem::file_size(FsPath(paused.FilePath)), static_cast<uintmax_t>(8 * MiB));
  Result<Progress> saved = LoadProgressFile(ProgressPath(paused.FilePath));
  ASSERT_TRUE(saved.ok());
  ASSERT_EQ(saved->Chunks.size(), 4u);
  EXPECT_EQ(saved->TotalDownloaded, 400000);
  for (const ChunkProgress& c : saved->Chunks) EXPECT_EQ(c.Downloaded, 100000);
  EXPECT_TRUE(exists(MarkerPath(paused.FilePath)));

  size_t before = server_.RequestCount();
  server_.Serve("/f.bin", Script::File(body).Ranges());
  engine_.Start(id);
  TaskSnapshot done = watch_.WaitStatus(id, StatusCompleted);
  EXPECT_EQ(dir_.read("f.bin"), body);

  // Each range went on where it stopped; an idle connection may have split
  // one near the end, but no request asked again for a byte already held.
  std::vector<std::string> resumedRanges;
  std::vector<testing::RecordedRequest> requests = server_.Requests();
  for (size_t i = before; i < requests.size(); ++i) {
    std::string asked = requests[i].Header("Range").value_or("");
    resumedRanges.push_back(asked);
    int64_t first = std::stoll(asked.substr(asked.find('=') + 1));
    EXPECT_GE(first % (2 * MiB), 100000) << asked << " asks again for held bytes";
  }
  for (const char* start : {"bytes=100000-", "bytes=2197152-", "bytes=4294304-", "bytes=6391456-"}) {
    EXPECT_TRUE(std::any_of(resumedRanges.begin(), resumedRanges.end(),
                            [&](const std::string& r) { return r.starts_with(start); }))
        << "no request went on from " << start;
  }
}

// 全部暂停 reaches probing tasks too: a paused probe never starts its
// download, and a start while it still probes lets it start after all.
TEST_F(EngineTest, APauseDuringTheProbeHoldsTheTaskWhenTheProbeEnds) {
  std::string body = pattern(64 * 1024);
  server_.Serve("/held.bin", Script::File(body).Ranges().StallBeforeHead());
  server_.Serve("/resumed.bin", Script::File(body).Ranges().StallBeforeHead());
  std::string held = add("/held.bin");
  std::string resumed = add("/resumed.bin");
  engine_.Start(held);
  engine_.Start(resumed);
  watch_.WaitStatus(held, StatusProbing);
  watch_.WaitStatus(resumed, StatusProbing);
  ASSERT_TRUE(server_.WaitForRequests(2));
  engine_.Pause(held);
  engine_.Pause(resumed);
  EXPECT_EQ(watch_.WaitStatus(held, StatusPaused).FilePath, "");
  watch_.WaitStatus(resumed, StatusPaused);
  engine_.Start(resumed);
  watch_.WaitFor(resumed, [](const TaskSnapshot& s) { return s.Status == StatusProbing && s.FilePath.empty(); });

  server_.Serve("/held.bin", Script::File(body).Ranges());
  server_.Serve("/resumed.bin", Script::File(body).Ranges());
  server_.ReleaseStalls();
  EXPECT_EQ(watch_.WaitStatus(resumed, StatusCompleted).Downloaded, static_cast<int64_t>(body.size()));
  TaskSnapshot probed = watch_.WaitFor(held, [](const TaskSnapshot& s) { return !s.FilePath.empty(); });
  EXPECT_EQ(probed.Status, StatusPaused);
  EXPECT_EQ(probed.FileSize, static_cast<int64_t>(body.size()));
  // Waits for the probe threads and anything they started.
  engine_.Shutdown();
  for (const TaskSnapshot& s : watch_.History(held)) {
    EXPECT_NE(s.Status, StatusQueued) << "the held task started after its probe";
    EXPECT_NE(s.Status, StatusDownloading) << "the held task started after its probe";
  }
  for (const testing::RecordedRequest& r : server_.Requests()) {
    // The probe's own one-byte GET aside.
    EXPECT_FALSE(r.path == "/held.bin" && r.method == "GET" && r.Header("Range") != "bytes=0-0")
        << "the held task asked for its body";
  }
}

TEST_F(EngineTest, StartRightAfterPauseLeavesOneRunThatCompletes) {
  std::string body = pattern(6 * MiB);
  server_.Serve("/f.bin", Script::File(body).Ranges().StallAfter(100000));
  std::string id = add("/f.bin", 3);
  engine_.Start(id);
  watch_.WaitFor(id, [](const TaskSnapshot& s) { return s.Downloaded >= 300000; });
  server_.Serve("/f.bin", Script::File(body).Ranges());
  // The old run is still ending when the new one is accepted; it must neither
  // overwrite the new run's state nor write alongside its workers.
  for (int i = 0; i < 3; ++i) {
    engine_.Pause(id);
    engine_.Start(id);
  }
  server_.ReleaseStalls();
  TaskSnapshot done = watch_.WaitStatus(id, StatusCompleted);
  EXPECT_EQ(done.Downloaded, 6 * MiB);
  EXPECT_EQ(dir_.read("f.bin"), body);
}

TEST_F(EngineTest, CancelDeletesEverythingAndAnnouncesOneRemoval) {
  server_.Serve("/f.bin", Script::File(pattern(4 * MiB)).Ranges().StallAfter(1000));
  server_.Serve("/g.bin", Script::File(pattern(4 * MiB, 2)).Ranges().StallAfter(1000));
  std::string running = add("/f.bin");
  std::string paused = add("/g.bin");
  engine_.Start(running);
  engine_.Start(paused);
  TaskSnapshot a = watch_.WaitFor(running, [](const TaskSnapshot& s) { return s.Downloaded > 0; });
  TaskSnapshot b = watch_.WaitFor(paused, [](const TaskSnapshot& s) { return s.Downloaded > 0; });
  engine_.Pause(paused);
  watch_.WaitStatus(paused, StatusPaused);

  engine_.Cancel(running);
  engine_.Cancel(paused);  // at once, on this thread
  for (const TaskSnapshot& t : {a, b}) {
    TaskSnapshot removed = watch_.WaitFor(t.ID, [](const TaskSnapshot& s) { return s.Removed; });
    EXPECT_EQ(removed.Status, StatusCanceled);
  }
  // Returns once the runs' threads have ended: whatever they would have
  // written or published after the removal is out by then.
  engine_.Shutdown();
  for (const TaskSnapshot& t : {a, b}) {
    EXPECT_FALSE(exists(t.FilePath)) << t.FilePath;
    EXPECT_FALSE(exists(ProgressPath(t.FilePath)));
    EXPECT_FALSE(exists(MarkerPath(t.FilePath)));
    const auto& history = watch_.History(t.ID);
    EXPECT_EQ(std::count_if(history.begin(), history.end(), [](const TaskSnapshot& s) { return s.Removed; }), 1);
    EXPECT_TRUE(history.back().Removed) << "nothing follows the removal";
  }
  // The link of a canceled task may be added again.
  EXPECT_TRUE(engine_.AddTask(server_.Url("/f.bin"), dir_.path(), 4).ok());
}

TEST_F(EngineTest, FiveDownloadAtOnceAndASixthWaitsForASlot) {
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    std::string path = "/f" + std::to_string(i);
    server_.Serve(path, Script::File(pattern(3 * MiB, i + 1)).Ranges().StallAfter(10));
    ids.push_back(add(path, 1));
  }
  for (int i = 0; i < 5; ++i) {
    engine_.Start(ids[i]);
    watch_.WaitStatus(ids[i], StatusDownloading);
  }
  engine_.Start(ids[5]);
  watch_.WaitStatus(ids[5], StatusQueued);
  std::this_thread::sleep_for(300ms);
  for (const TaskSnapshot& s : watch_.History(ids[5])) EXPECT_NE(s.Status, StatusDownloading);

  // A queued task can be paused without ever downloading.
  engine_.Pause(ids[5]);
  watch_.WaitStatus(ids[5], StatusPaused);
  EXPECT_FALSE(exists(dir_.file("f5")));
  engine_.Start(ids[5]);
  watch_.WaitStatus(ids[5], StatusQueued);

  engine_.Pause(ids[0]);
  watch_.WaitStatus(ids[5], StatusDownloading);
  engine_.Shutdown();
}

TEST_F(EngineTest, LinksGetSlotsInTheOrderTheyWereAddedWhateverTheirProbesTake) {
  // Six links, started in order; the third one's probe is held while the
  // others are probed. The downloads are paced so that they keep their slots.
  auto served = [](int i) { return Script::File(pattern(3 * MiB, i + 1)).Ranges().Rate(64 * 1024); };
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    std::string path = "/f" + std::to_string(i);
    server_.Serve(path, i == 2 ? served(i).StallBeforeHead() : served(i));
    ids.push_back(add(path, 1));
  }
  for (const std::string& id : ids) engine_.Start(id);
  for (int i : {0, 1, 3, 4}) watch_.WaitStatus(ids[i], StatusDownloading);
  watch_.WaitStatus(ids[5], StatusQueued);
  ASSERT_TRUE(server_.WaitUntil([](const std::vector<testing::RecordedRequest>& requests) {
    return std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.stalled; });
  }));
  server_.Serve("/f2", served(2));
  server_.ReleaseStalls();
  watch_.WaitStatus(ids[2], StatusDownloading);
  for (const TaskSnapshot& s : watch_.History(ids[5])) {
    EXPECT_NE(s.Status, StatusDownloading) << "the sixth link overtook the third";
  }
  engine_.Pause(ids[0]);
  watch_.WaitStatus(ids[5], StatusDownloading);
  engine_.Shutdown();
}

TEST_F(EngineTest, TheNumberOfDownloadsAtOnceChangesWhileTheyRun) {
  engine_.SetMaxDownloads(2);
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    std::string path = "/f" + std::to_string(i);
    server_.Serve(path, Script::File(pattern(3 * MiB, i + 1)).Ranges().Rate(64 * 1024));
    ids.push_back(add(path, 1));
    engine_.Start(ids.back());
  }
  watch_.WaitStatus(ids[0], StatusDownloading);
  watch_.WaitStatus(ids[1], StatusDownloading);
  watch_.WaitStatus(ids[3], StatusQueued);

  engine_.SetMaxDownloads(3);  // a raise starts the next at once
  watch_.WaitStatus(ids[2], StatusDownloading);

  // A lower number holds at once: the newest running ones go back into the
  // queue with their bytes; the oldest keeps running.
  // The next snapshot of `id` in `status`, after those seen so far.
  auto next = [this](const std::string& id, Status status) {
    return watch_.WaitFor(id, [status](const TaskSnapshot& s) { return s.Status == status; }, 30s,
                          watch_.History(id).size());
  };
  std::this_thread::sleep_for(600ms);  // a tick's bytes
  const int64_t held = watch_.History(ids[2]).back().Downloaded;
  const size_t seen1 = watch_.History(ids[1]).size(), seen2 = watch_.History(ids[2]).size();
  engine_.SetMaxDownloads(1);
  watch_.WaitFor(ids[1], [](const TaskSnapshot& s) { return s.Status == StatusQueued; }, 30s, seen1);
  watch_.WaitFor(ids[2], [](const TaskSnapshot& s) { return s.Status == StatusQueued; }, 30s, seen2);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(watch_.History(ids[0]).back().Status, StatusDownloading);
  for (int i : {1, 2, 3}) EXPECT_EQ(watch_.History(ids[i]).back().Status, StatusQueued) << i;
  // They continue first when a slot frees, ahead of the one added after
  // them, from where they were.
  engine_.Pause(ids[0]);
  TaskSnapshot again = next(ids[1], StatusDownloading);
  EXPECT_GT(again.Downloaded, 0);
  engine_.Pause(ids[1]);
  EXPECT_GE(next(ids[2], StatusDownloading).Downloaded, held);
  for (const TaskSnapshot& s : watch_.History(ids[3])) {
    if (s.Status == StatusDownloading) ADD_FAILURE() << "the fourth overtook a download put back";
  }
  engine_.Pause(ids[2]);
  watch_.WaitStatus(ids[3], StatusDownloading);
  engine_.Shutdown();
}

TEST_F(EngineTest, ShutdownPausesRunningDownloadsAndLeavesTheirSidecars) {
  server_.Serve("/a", Script::File(pattern(3 * MiB)).Ranges().StallAfter(1000));
  server_.Serve("/b", Script::File(pattern(3 * MiB, 7)).Ranges().StallAfter(1000));
  std::string a = add("/a"), b = add("/b");
  engine_.Start(a);
  engine_.Start(b);
  TaskSnapshot sa = watch_.WaitStatus(a, StatusDownloading);
  TaskSnapshot sb = watch_.WaitStatus(b, StatusDownloading);

  auto started = std::chrono::steady_clock::now();
  engine_.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
  EXPECT_EQ(watch_.WaitStatus(a, StatusPaused).Status, StatusPaused);
  EXPECT_EQ(watch_.WaitStatus(b, StatusPaused).Status, StatusPaused);
  EXPECT_TRUE(exists(ProgressPath(sa.FilePath)));
  EXPECT_TRUE(exists(ProgressPath(sb.FilePath)));
  engine_.Shutdown();  // harmless
}

TEST_F(EngineTest, ShutdownWaitsFiveSecondsInAllHoweverOftenItIsCalled) {
  // A probe that never gets an answer is not stopped by Shutdown, which
  // waits the whole 5 s for it; the window's close then destroys the engine,
  // whose own Shutdown must not add 5 s more.
  server_.Serve("/hang", Script::File("never").StallBeforeHead());
  std::string id = add("/hang");
  engine_.Start(id);
  ASSERT_TRUE(server_.WaitForRequests(1));

  engine_.Shutdown();
  auto again = std::chrono::steady_clock::now();
  engine_.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - again, 2s);
}

TEST_F(EngineTest, TwoTasksWithTheSameNameNeverShareAFile) {
  server_.Serve("/one/same.bin", Script::File(pattern(3 * MiB)).Ranges().StallAfter(10));
  server_.Serve("/two/same.bin", Script::File(pattern(3 * MiB, 3)).Ranges().StallAfter(10));
  std::string a = add("/one/same.bin"), b = add("/two/same.bin");
  engine_.Start(a);
  TaskSnapshot first = watch_.WaitStatus(a, StatusPending);
  engine_.Start(b);
  TaskSnapshot second = watch_.WaitStatus(b, StatusPending);
  EXPECT_EQ(first.FilePath, dir_.file("same.bin"));
  EXPECT_EQ(second.FilePath, dir_.file("same (1).bin"));
  EXPECT_EQ(second.FileName, "same.bin");
  watch_.WaitStatus(a, StatusDownloading);
  watch_.WaitStatus(b, StatusDownloading);
}

TEST_F(EngineTest, ProbesFinishingTogetherNeverChooseTheSameFile) {
  // Sixteen links whose files all call themselves same.bin; their probes are
  // held and let go at once.
  constexpr int kLinks = 16;
  auto served = [](int i) {
    return Script::File(pattern(300000, static_cast<uint32_t>(i))).Ranges().Header(
        "Content-Disposition", "attachment; filename=\"same.bin\"");
  };
  // Room for all their probes at once.
  engine_.SetMaxDownloads(kLinks);
  std::vector<std::string> ids;
  for (int i = 0; i < kLinks; ++i) {
    server_.Serve("/f" + std::to_string(i), served(i).StallBeforeHead());
    ids.push_back(add("/f" + std::to_string(i)));
  }
  for (const std::string& id : ids) engine_.Start(id);
  // Every probe held, then all let go at once.
  ASSERT_TRUE(server_.WaitUntil([](const std::vector<testing::RecordedRequest>& requests) {
    return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.stalled; }) == kLinks;
  }));
  for (int i = 0; i < kLinks; ++i) server_.Serve("/f" + std::to_string(i), served(i));
  server_.ReleaseStalls();

  std::set<std::string> paths;
  for (int i = 0; i < kLinks; ++i) {
    TaskSnapshot done = watch_.WaitRest(ids[static_cast<size_t>(i)]);
    ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
    EXPECT_TRUE(paths.insert(done.FilePath).second) << "two downloads got " << done.FilePath;
    EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == pattern(300000, static_cast<uint32_t>(i)))
        << done.FilePath << " holds another download's bytes";
  }
}

TEST_F(EngineTest, CancelAsTheLastByteArrivesRemovesTheTask) {
  // The last byte is held back; the cancel and its release race.
  const std::string body = pattern(MiB);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::string path = "/last" + std::to_string(round) + ".bin";
    server_.Serve(path, Script::File(body).Ranges().StallAfter(MiB - 1));
    std::string id = add(path, 1);
    engine_.Start(id);
    TaskSnapshot almost = watch_.WaitFor(id, [](const TaskSnapshot& s) { return s.Downloaded == MiB - 1; });
    std::thread release([&] { server_.ReleaseStalls(); });
    engine_.Cancel(id);
    release.join();
    TaskSnapshot rest = watch_.WaitRest(id);
    EXPECT_TRUE(rest.Removed) << "ended " << String(rest.Status);
    EXPECT_FALSE(exists(almost.FilePath));
    EXPECT_FALSE(exists(ProgressPath(almost.FilePath)));
  }
}

TEST_F(EngineTest, DownloadsWithoutRangesOrSizeStartOverAndEndWithTheRightBytes) {
  const std::string body = pattern(3 * MiB);
  const std::string shorter = pattern(MiB, 9);
  // A server that takes ranges but never tells the size.
  auto unsized = [](const std::string& bytes) { return Script::File(bytes).Chunked().Header("Accept-Ranges", "bytes"); };
  struct Case {
    const char* name;
    Script first;   // served until the pause
    Script second;  // served when the task is started again
    std::string expected;
  };
  const Case cases[] = {
      // Nothing to resume from: fetched again from byte 0.
      {"no ranges", Script::File(body).StallAfter(MiB), Script::File(body), body},
      // Ranges but no size; on the restart the server answers the rest with
      // the whole of a shorter file, which must not keep the old bytes.
      {"no size, whole answer on restart", unsized(body).StallAfter(2 * MiB), Script::File(shorter).Chunked(), shorter},
      // No size at all: the size is what arrived.
      {"no size, resumed", unsized(body).StallAfter(MiB), Script::File(body).Ranges().Chunked(), body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = std::string("/nr-") + std::to_string(&c - cases) + ".bin";
    server_.Serve(path, c.first);
    std::string id = add(path);
    engine_.Start(id);
    watch_.WaitFor(id, [](const TaskSnapshot& s) { return s.Status == StatusDownloading && s.Downloaded >= MiB; });
    engine_.Pause(id);
    size_t seen = watch_.History(id).size();
    TaskSnapshot paused = watch_.WaitRest(id, seen - 1);
    ASSERT_EQ(paused.Status, StatusPaused);
    server_.Serve(path, c.second);
    server_.ReleaseStalls();
    engine_.Start(id);
    TaskSnapshot done = watch_.WaitRest(id, watch_.History(id).size());
    ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
    EXPECT_EQ(done.FileSize, static_cast<int64_t>(c.expected.size()));
    EXPECT_EQ(done.Downloaded, static_cast<int64_t>(c.expected.size()));
    EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == c.expected) << "the file holds other bytes";
  }
}

TEST_F(EngineTest, ReaderThatStopsReadingNeverBlocksTheEngine) {
  server_.Serve("/missing", Script::Status(404));
  std::vector<std::string> ids;
  for (int i = 0; i < 300; ++i) {
    Result<TaskSnapshot> t = engine_.AddTask(server_.Url("/missing?n=" + std::to_string(i)), dir_.path(), 1);
    ASSERT_TRUE(t.ok());
    ids.push_back(t->ID);
  }
  // Each start publishes twice (probing, failed): 600 snapshots for 512 places.
  for (const std::string& id : ids) engine_.Start(id);
  ASSERT_TRUE(server_.WaitForRequests(600, 30s));
  auto until = std::chrono::steady_clock::now() + 10s;
  while (engine_.Events().Size() < Engine::kEventCapacity && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(engine_.Events().Size(), Engine::kEventCapacity);

  // Once the reader reads again, every task's last word reaches it: the
  // failures that found the queue full are sent again.
  for (const std::string& id : ids) {
    TaskSnapshot rest = watch_.WaitStatus(id, StatusFailed, 10s);
    EXPECT_EQ(rest.Status, StatusFailed) << id;
  }
  auto started = std::chrono::steady_clock::now();
  engine_.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
}

TEST_F(EngineTest, PasswordOfALinkNeverReachesTheLog) {
  std::mutex mu;
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  });
  server_.Serve("/f", Script::Status(404));
  std::string link = "http://user:s3cret@" + server_.HostPort() + "/f";
  Result<TaskSnapshot> t = engine_.AddTask(link, dir_.path(), 1);
  ASSERT_TRUE(t.ok());
  engine_.Start(t->ID);
  watch_.WaitStatus(t->ID, StatusFailed);
  // The failure is logged right after it is published.
  auto logged = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return !lines.empty();
  };
  for (int i = 0; i < 100 && !logged(); ++i) std::this_thread::sleep_for(20ms);
  SetLogSink(nullptr);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_NE(line.find("user:***@"), std::string::npos) << line;
  }
}

TEST(EngineVerifyTest, CancelDuringVerificationRemovesAtOnceAndNothingFollows) {
  KELTO_SKIP_WITHOUT_NGINX();
  TempDir served, dir;
  // Without ranges nothing is hashed during the transfer: the whole file is
  // hashed after it, which takes a while for 512 MiB.
  ASSERT_TRUE(platform::CreateFolders(served.path()).ok());
  {
    std::ofstream big(FsPath(served.file("big.bin")), std::ios::binary);
    big.seekp(512 * MiB - 1);
    big.put('\1');
  }
  NginxServer nginx(served.path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  std::vector<std::string> logged;
  std::mutex logMu;
  SetLogSink([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(logMu);
    logged.emplace_back(line);
  });

  Engine engine;
  Watcher watch(engine);
  Result<TaskSnapshot> added = engine.AddTask(nginx.HttpUrl("/whole/big.bin"), dir.path(), 4);
  ASSERT_TRUE(added.ok());
  engine.Start(added->ID);
  TaskSnapshot verifying = watch.WaitStatus(added->ID, StatusVerifying, 60s);
  EXPECT_FALSE(verifying.SupportsRange);
  engine.Cancel(added->ID);
  // The removal is announced before Cancel returns, and the files are gone.
  const std::vector<TaskSnapshot>& seen = watch.History(added->ID);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().Removed) << "ended " << String(seen.back().Status);
  size_t count = seen.size();
  EXPECT_FALSE(std::filesystem::exists(FsPath(verifying.FilePath)));
  EXPECT_FALSE(std::filesystem::exists(FsPath(ProgressPath(verifying.FilePath))));
  size_t linesAtRemoval;
  {
    std::lock_guard<std::mutex> lock(logMu);
    linesAtRemoval = logged.size();
  }
  // Shutdown returns once the run has ended: it added nothing.
  engine.Shutdown();
  SetLogSink(nullptr);
  EXPECT_EQ(watch.History(added->ID).size(), count);
  EXPECT_EQ(logged.size(), linesAtRemoval) << logged.back();
  EXPECT_FALSE(std::filesystem::exists(FsPath(verifying.FilePath)));
}

TEST(EngineRestartTest, UnfinishedDownloadsComeBackPausedAndComplete) {
  ScriptedServer server;
  TempDir dir;
  std::string body = pattern(6 * MiB);
  server.Serve("/f.bin", Script::File(body).Ranges().StallAfter(50000));
  std::string path;
  {
    Engine engine;
    Watcher watch(engine);
    Result<TaskSnapshot> t = engine.AddTask(server.Url("/f.bin"), dir.path(), 3);
    ASSERT_TRUE(t.ok());
    engine.Start(t->ID);
    path = watch.WaitFor(t->ID, [](const TaskSnapshot& s) { return s.Downloaded >= 150000; }).FilePath;
    engine.Shutdown();
  }
  server.Serve("/f.bin", Script::File(body).Ranges());
  const size_t requestsBefore = server.RequestCount();
  Result<Progress> saved = LoadProgressFile(ProgressPath(path));
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  std::vector<testing::HeldBytes> held;
  for (const ChunkProgress& c : saved->Chunks) held.push_back({c.Start, c.Downloaded});

  Engine engine;
  Watcher watch(engine);
  std::vector<TaskSnapshot> restored = engine.LoadUnfinished(dir.path());
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].Status, StatusPaused);
  EXPECT_EQ(restored[0].FilePath, path);
  EXPECT_EQ(restored[0].Downloaded, 150000);
  EXPECT_EQ(restored[0].Threads, 3);
  // The same link is now registered and cannot be added twice.
  EXPECT_FALSE(engine.AddTask(server.Url("/f.bin"), dir.path(), 3).ok());

  engine.Start(restored[0].ID);
  TaskSnapshot done = watch.WaitStatus(restored[0].ID, StatusCompleted);
  EXPECT_EQ(dir.read("f.bin"), body);
  EXPECT_EQ(done.Downloaded, 6 * MiB);
  testing::ExpectOnlyTheRestSent(server.BodiesSent(requestsBefore), held, 6 * MiB);
}

TEST(EngineRestartTest, ARestoredDownloadIsStillCheckedAgainstTheServersDigest) {
  std::string body = pattern(4 * MiB);
  for (DigestAlgorithm algorithm : {DigestAlgorithm::MD5, DigestAlgorithm::SHA256}) {
    SCOPED_TRACE(std::string(DigestAlgorithmName(algorithm)));
    ScriptedServer server;
    TempDir dir;
    Result<std::string> digest = fileDigest(dir.write("source.bin", body), algorithm);
    ASSERT_TRUE(digest.ok());
    const std::string header = algorithm == DigestAlgorithm::MD5 ? "X-Checksum-Md5" : "Repr-Digest";
    const std::string value = algorithm == DigestAlgorithm::MD5
                                  ? *digest
                                  : "sha-256=:" + testing::Base64Of(testing::BytesOfHex(*digest)) + ":";
    server.Serve("/f.bin", Script::File(body).Ranges().Header(header, value).StallAfter(50000));
    {
      Engine engine;
      Watcher watch(engine);
      Result<TaskSnapshot> t = engine.AddTask(server.Url("/f.bin"), dir.file("save"), 2);
      ASSERT_TRUE(t.ok());
      engine.Start(t->ID);
      watch.WaitFor(t->ID, [](const TaskSnapshot& s) { return s.Downloaded >= 100000; });
      engine.Shutdown();
    }
    // Same size, other bytes, and still the old digest.
    server.Serve("/f.bin", Script::File(pattern(4 * MiB, 77)).Ranges().Header(header, value));
    server.ReleaseStalls();

    Engine engine;
    Watcher watch(engine);
    std::vector<TaskSnapshot> restored = engine.LoadUnfinished(dir.file("save"));
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].ExpectedDigest, *digest);
    EXPECT_EQ(restored[0].DigestAlgorithm, algorithm);
    engine.Start(restored[0].ID);
    TaskSnapshot failed = watch.WaitRest(restored[0].ID);
    ASSERT_EQ(failed.Status, StatusFailed);
    EXPECT_EQ(failed.Error, "校验失败：" + std::string(DigestAlgorithmName(algorithm)) + " 不一致（服务器 " + header +
                                "=" + *digest + "，本地=" + failed.Digest + "）");
  }
}

TEST(EngineSpeedTest, ReceivingTasksShowASpeedAndAPauseKeepsTheMeasuredEstimate) {
  ScriptedServer server;
  TempDir dir;
  // 4 connections of 256 KiB/s: 1 MiB/s, where the nominal estimate assumes
  // 1.5 MiB/s per connection (6 MiB/s).
  constexpr int64_t kRate = 256 * 1024;
  server.Serve("/f.bin", Script::File(pattern(64 * MiB)).Ranges());
  EngineOptions options;
  options.perConnLimit = kRate;
  Engine engine(options);
  Watcher watch(engine);
  Result<TaskSnapshot> added = engine.AddTask(server.Url("/f.bin"), dir.path(), 4);
  ASSERT_TRUE(added.ok());
  engine.Start(added->ID);
  // A few ticks' worth (a sanitizer build on a busy machine is slow: wait long).
  watch.WaitFor(
      added->ID, [](const TaskSnapshot& s) { return s.Status == StatusDownloading && s.Downloaded >= 2 * MiB; }, 120s);
  engine.Pause(added->ID);
  TaskSnapshot paused = watch.WaitStatus(added->ID, StatusPaused);

  int ticks = 0;
  for (const TaskSnapshot& s : watch.History(added->ID)) {
    if (s.Status != StatusDownloading || s.Downloaded == 0) continue;
    ++ticks;
    EXPECT_GT(s.Speed, 0) << "bytes arrived, yet 0 B/s at " << s.Downloaded;
    EXPECT_GT(s.ETA, 0);
  }
  EXPECT_GE(ticks, 2);

  // The rate the run really had: about the limit (each connection's bucket
  // starts full, a second's worth ahead), less on a slow build.
  const double rate = static_cast<double>(paused.Downloaded) / (static_cast<double>(paused.Duration) / 1e9);
  ASSERT_LE(rate, 1.6 * 4 * kRate);
  const double left = static_cast<double>(paused.FileSize - paused.Downloaded);
  const double atMeasuredRate = left / rate * 1e9;
  const double nominal = left / (4.0 * 1572864.0) * 1e9;
  EXPECT_GT(static_cast<double>(paused.Estimate), 2 * nominal) << "the estimate ignores the measured speed";
  EXPECT_GT(static_cast<double>(paused.Estimate), 0.5 * atMeasuredRate);
  EXPECT_LT(static_cast<double>(paused.Estimate), 2 * atMeasuredRate);
}

TEST(EngineSpeedLimitTest, DownloadsShareTheLimitEquallyAndItChangesWhileTheyRun) {
  ScriptedServer server;
  TempDir dir;
  server.Serve("/many.bin", Script::File(pattern(32 * MiB, 1)).Ranges());
  server.Serve("/one.bin", Script::File(pattern(32 * MiB, 2)).Ranges());
  EngineOptions options = testing::QuickRetries();
  options.speedLimit = MiB;
  Engine engine(options);
  Watcher watch(engine);
  Result<TaskSnapshot> many = engine.AddTask(server.Url("/many.bin"), dir.path(), 8);
  Result<TaskSnapshot> one = engine.AddTask(server.Url("/one.bin"), dir.path(), 1);
  ASSERT_TRUE(many.ok() && one.ok());
  engine.Start(many->ID);
  engine.Start(one->ID);
  watch.WaitStatus(many->ID, StatusDownloading);
  watch.WaitStatus(one->ID, StatusDownloading);
  auto started = std::chrono::steady_clock::now();

  // Three seconds' worth of the limit between them.
  auto bytesOf = [&](const std::string& id) { return watch.History(id).back().Downloaded; };
  int64_t manyBytes = 0, oneBytes = 0;
  for (auto until = started + 60s; std::chrono::steady_clock::now() < until;) {
    manyBytes = bytesOf(many->ID);
    oneBytes = bytesOf(one->ID);
    if (manyBytes + oneBytes >= 3 * MiB) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(manyBytes + oneBytes, 3 * MiB);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(took, 2.0) << "faster than the limit";
  // Eight connections against one: equal parts all the same.
  EXPECT_GT(oneBytes, manyBytes / 2);
  EXPECT_GT(manyBytes, oneBytes / 2);

  // Lifted while they run: the rest (a minute at the old limit) comes at once.
  engine.SetSpeedLimit(0);
  EXPECT_EQ(watch.WaitRest(many->ID).Status, StatusCompleted);
  EXPECT_EQ(watch.WaitRest(one->ID).Status, StatusCompleted);
}

TEST(EngineSpeedLimitTest, ALowLimitIsCarriedByOneConnectionThatNeverCountsAsStalled) {
  // 2 KiB/s: each grant of the limit comes a second after the last, longer
  // than the stall timeout; one connection carries such a limit. Without
  // it, each connection would carry 2 MiB/s.
  ScriptedServer server;
  TempDir dir;
  const std::string body = pattern(16 * MiB, 3);
  server.Serve("/big.bin", Script::File(body).Ranges().Rate(2 * MiB));
  EngineOptions options = testing::QuickRetries();
  options.retry.stallTimeout = 700ms;
  options.speedLimit = 2048;
  Engine engine(options);
  Watcher watch(engine);
  Result<TaskSnapshot> added = engine.AddTask(server.Url("/big.bin"), dir.path(), 16);
  ASSERT_TRUE(added.ok());
  engine.Start(added->ID);
  watch.WaitFor(added->ID, [](const TaskSnapshot& s) { return s.Downloaded >= 6 * 1024; });

  // The body's requests, not the probe's one-byte look at range support.
  auto gets = [&] {
    std::vector<testing::RecordedRequest> out;
    for (const testing::RecordedRequest& r : server.Requests()) {
      if (r.method == "GET" && r.Header("Range") != "bytes=0-0") out.push_back(r);
    }
    return out;
  };
  const std::vector<testing::RecordedRequest> limited = gets();
  ASSERT_EQ(limited.size(), 1u) << "more than one request: a stall retry, or connections trickling side by side";

  // Lifted: every connection works again, and the file is whole.
  engine.SetSpeedLimit(0);
  TaskSnapshot done = watch.WaitRest(added->ID);
  ASSERT_EQ(done.Status, StatusCompleted);
  EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body) << "the file holds other bytes";
  std::set<int> connections;
  for (const testing::RecordedRequest& r : gets()) connections.insert(r.bodyConnection);
  EXPECT_GT(connections.size(), 4u);
}

}  // namespace
}  // namespace kelto
