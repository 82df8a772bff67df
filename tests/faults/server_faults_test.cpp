// Servers that misbehave in the middle of a download. Every case checks the
// state and message the task ends with, that its sidecar claims only bytes
// that are on disk, that a later run completes the file byte for byte once
// the server behaves, and that nothing outside the save folder changed.

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/path.h"
#include "downloader/engine/engine.h"
#include "downloader/run/digest.h"
#include "downloader/sidecar/progress.h"
#include "fault_support.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

// An 8 MiB file; the connections take it in pieces from the front, the first
// of 2 MiB each, and the faults hit the piece that starts at 2 MiB.
constexpr int64_t kSize = 8 * MiB;
constexpr int64_t kSecond = 2 * MiB;

class ServerFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    body_ = Pattern(kSize);
    Result<std::string> digest = fileMD5(sandbox_.write("source.bin", body_));
    ASSERT_TRUE(digest.ok());
    digest_ = *digest;
    save_ = sandbox_.file("save");
    sandbox_.write("outside/keep.txt", "not yours");
    before_ = TreePicture(sandbox_.path(), save_);
  }
  void TearDown() override { EXPECT_EQ(TreePicture(sandbox_.path(), save_), before_) << "outside the save folder"; }

  Script plain() { return Script::File(body_).Ranges().Header("ETag", "\"" + digest_ + "\""); }
  std::string add(Engine& engine, const std::string& path, int connections = 4) {
    Result<TaskSnapshot> added = engine.AddTask(server_.Url(path), save_, connections);
    EXPECT_TRUE(added.ok());
    return added.ok() ? added->ID : "";
  }
  // Starts the task again with a well-behaved server and expects the whole
  // file, verified, with no sidecar or marker left.
  void expectRecovery(Engine& engine, Watcher& watch, const std::string& id, const std::string& path) {
    server_.Serve(path, plain());
    size_t seen = watch.History(id).size();
    engine.Start(id);
    TaskSnapshot done = watch.WaitRest(id, seen);
    ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
    EXPECT_EQ(done.MD5, digest_);
    Result<std::string> data = platform::ReadFile(done.FilePath);
    ASSERT_TRUE(data.ok());
    EXPECT_TRUE(*data == body_) << "the finished file differs from the served one";
    EXPECT_FALSE(platform::StatPath(ProgressPath(done.FilePath)).ok());
    EXPECT_FALSE(platform::StatPath(MarkerPath(done.FilePath)).ok());
  }

  TempDir sandbox_;
  std::string save_;
  std::string body_;
  std::string digest_;
  std::map<std::string, std::string> before_;
  ScriptedServer server_;
};

struct RangeFault {
  const char* name;
  Script (*apply)(Script);
  int minRetries;  // the fault costs at least this many retries
};

TEST_F(ServerFaultTest, FaultsOfOneRequestAreRetriedFromWhereItStopped) {
  const std::vector<RangeFault> faults = {
      {"reset mid-range", [](Script s) { return s.ResetAfter(100000).FaultOnlyFrom(kSecond); }, 1},
      {"body cut short", [](Script s) { return s.CutAfter(100000).FaultOnlyFrom(kSecond); }, 1},
      // The answer runs 5000 bytes past what was asked: none of them is
      // written, and the range is done.
      {"body past its range", [](Script s) { return s.Overrun(5000).FaultOnlyFrom(kSecond); }, 0},
  };
  for (const RangeFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    std::string path = "/range" + std::to_string(&fault - faults.data());
    server_.Serve(path, fault.apply(plain()));
    size_t before = server_.RequestCount();
    Engine engine(testing::QuickRetries());
    Watcher watch(engine);
    std::string id = add(engine, path);
    engine.Start(id);
    TaskSnapshot done = watch.WaitRest(id);
    ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
    EXPECT_EQ(done.MD5, digest_);
    EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body_);
    EXPECT_GE(done.Retries, fault.minRetries);
    if (fault.minRetries > 0) {
      // The retry asked only for what the broken request had not written.
      std::vector<testing::RecordedRequest> requests = server_.Requests();
      bool resumed = false;
      for (size_t i = before; i < requests.size(); ++i) {
        std::optional<std::string> asked = requests[i].Header("Range");
        resumed = resumed || (asked && asked->starts_with("bytes=" + std::to_string(kSecond + 100000) + "-"));
      }
      EXPECT_TRUE(resumed);
    }
  }
}

TEST_F(ServerFaultTest, WholeAnswerToARangeInTheMiddleFallsBackToOneConnectionWithoutRanges) {
  server_.Serve("/f.bin", plain().IgnoreRange().FaultOnlyFrom(kSecond));
  Engine engine(testing::QuickRetries());
  Watcher watch(engine);
  std::string id = add(engine, "/f.bin");
  engine.Start(id);
  TaskSnapshot done = watch.WaitRest(id);
  ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
  EXPECT_EQ(done.Retries, 0);
  EXPECT_EQ(done.Threads, 1);
  EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body_);
  EXPECT_EQ(server_.Requests().back().Header("Range"), std::nullopt) << "the fallback asks for no range";
}

// With one connection nobody takes a silent request's bytes over, and the
// stall time is far away: the download holds still where it stalled.
TEST_F(ServerFaultTest, StalledRangePausesPromptlyAndResumes) {
  server_.Serve("/f.bin", plain().StallAfter(100000).FaultOnlyFrom(kSecond));
  Engine engine;
  Watcher watch(engine);
  std::string id = add(engine, "/f.bin", 1);
  engine.Start(id);
  watch.WaitFor(id, [](const TaskSnapshot& s) { return s.Downloaded == kSecond + 100000; });
  auto pausedAt = std::chrono::steady_clock::now();
  engine.Pause(id);
  TaskSnapshot paused = watch.WaitRest(id);
  EXPECT_LT(std::chrono::steady_clock::now() - pausedAt, 10s) << "a stalled connection held the pause up";
  ASSERT_EQ(paused.Status, StatusPaused);
  EXPECT_EQ(paused.Error, "");
  EXPECT_EQ(ExpectSidecarMatchesDisk(paused.FilePath, body_), kSecond + 100000);
  server_.ReleaseStalls();
  size_t before = server_.RequestCount();
  expectRecovery(engine, watch, id, "/f.bin");
  // The resumed range asked only for what it lacked.
  std::vector<testing::RecordedRequest> requests = server_.Requests();
  ASSERT_GT(requests.size(), before);
  EXPECT_TRUE(requests[before].Header("Range").value_or("").starts_with("bytes=" + std::to_string(kSecond + 100000) + "-"))
      << requests[before].Header("Range").value_or("none");
}

TEST_F(ServerFaultTest, RedirectLoopFailsTheProbeAndWritesNothing) {
  server_.Serve("/a", Script::Redirect("/b"));
  server_.Serve("/b", Script::Redirect("/a"));
  Engine engine;
  Watcher watch(engine);
  std::string id = add(engine, "/a");
  engine.Start(id);
  TaskSnapshot failed = watch.WaitRest(id);
  ASSERT_EQ(failed.Status, StatusFailed);
  EXPECT_EQ(failed.Error, "重定向次数过多");
  EXPECT_EQ(failed.FilePath, "");
  EXPECT_TRUE(TreePicture(save_).empty()) << "the save folder got files";
  // The client gave up after a bounded number of hops.
  EXPECT_LT(server_.RequestCount(), 30u);
}

TEST_F(ServerFaultTest, SizeChangedBetweenRunsStartsOverInItsOwnFile) {
  server_.Serve("/f.bin", plain().StallAfter(100000).FaultOnlyFrom(kSecond));
  std::string firstPath;
  {
    Engine engine;
    Watcher watch(engine);
    std::string id = add(engine, "/f.bin", 1);
    engine.Start(id);
    firstPath = watch.WaitFor(id, [](const TaskSnapshot& s) { return s.Downloaded == kSecond + 100000; }).FilePath;
    engine.Shutdown();
  }
  ASSERT_EQ(ExpectSidecarMatchesDisk(firstPath, body_), kSecond + 100000);
  server_.ReleaseStalls();

  // The file on the server is now 6 MiB of other bytes.
  std::string smaller = Pattern(6 * MiB, 99);
  server_.Serve("/f.bin", Script::File(smaller).Ranges());
  Engine engine;
  Watcher watch(engine);
  std::string id = add(engine, "/f.bin");
  engine.Start(id);
  TaskSnapshot done = watch.WaitRest(id);
  ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
  // Started over in its own file: the old version's bytes are gone, and no
  // numbered copy sits beside a partial without its sidecar.
  EXPECT_EQ(done.FilePath, firstPath);
  EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == smaller);
  EXPECT_FALSE(platform::StatPath(ProgressPath(firstPath)).ok());
  EXPECT_FALSE(platform::StatPath(MarkerPath(firstPath)).ok());
  EXPECT_FALSE(platform::StatPath(JoinPath(save_, "f (1).bin")).ok());
}

TEST_F(ServerFaultTest, SizeChangedDuringAPauseStartsOverWithoutMixingFiles) {
  server_.Serve("/f.bin", plain().StallAfter(100000).FaultOnlyFrom(kSecond));
  Engine engine;
  Watcher watch(engine);
  std::string id = add(engine, "/f.bin", 1);
  engine.Start(id);
  watch.WaitFor(id, [](const TaskSnapshot& s) { return s.Downloaded == kSecond + 100000; });
  engine.Pause(id);
  TaskSnapshot paused = watch.WaitRest(id);
  ASSERT_EQ(paused.Status, StatusPaused);
  server_.ReleaseStalls();

  // Larger and different: the missing range would be satisfiable, but its
  // bytes belong to another file. The download starts over on it.
  std::string larger = Pattern(12 * MiB, 99);
  server_.Serve("/f.bin", Script::File(larger).Ranges());
  size_t seen = watch.History(id).size();
  engine.Start(id);
  TaskSnapshot done = watch.WaitRest(id, seen);
  ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
  EXPECT_EQ(done.FilePath, paused.FilePath);
  EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == larger);
}

TEST_F(ServerFaultTest, HeadAndGetDisagreeingOnTheSizeNeverCompleteAWrongFile) {
  struct Case {
    const char* path;
    int64_t headSize;
    bool headAnnouncesRanges;  // then the probe asks nothing more
  };
  for (const Case& c : {Case{"/head-smaller", 6 * MiB, true}, Case{"/head-larger", 10 * MiB, true},
                        Case{"/head-checked", 6 * MiB, false}}) {
    SCOPED_TRACE(c.path);
    Script script = Script::File(body_).Ranges().HeadLength(c.headSize);
    if (c.headAnnouncesRanges) script.Header("Accept-Ranges", "bytes");
    server_.Serve(c.path, script);
    Engine engine;
    Watcher watch(engine);
    std::string id = add(engine, c.path);
    engine.Start(id);
    TaskSnapshot rest = watch.WaitRest(id);
    if (!c.headAnnouncesRanges) {
      // The probe's range request tells the real size, which wins.
      ASSERT_EQ(rest.Status, StatusCompleted) << rest.Error;
      EXPECT_EQ(rest.FileSize, kSize);
      EXPECT_TRUE(platform::ReadFile(rest.FilePath).value() == body_);
      continue;
    }
    ASSERT_EQ(rest.Status, StatusFailed) << "a file of the wrong size was taken as complete";
    std::string changed = Format("源站文件大小已改变：原为 %d 字节，现为 %d 字节", c.headSize, kSize);
    if (c.headSize < kSize) {
      EXPECT_EQ(rest.Error, changed);
    } else {
      // A range past the real end gets 416, the others the size message;
      // whichever reports first names the failure.
      EXPECT_TRUE(rest.Error == changed || rest.Error == "分片请求失败：HTTP 416 Range Not Satisfiable") << rest.Error;
    }
    EXPECT_EQ(ExpectSidecarMatchesDisk(rest.FilePath, body_), 0);
  }
}

}  // namespace
}  // namespace kelto::faults
