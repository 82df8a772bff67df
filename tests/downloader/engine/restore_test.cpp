// Downloads registered again from what a list kept of them (Engine::Restore),
// and a list forgetting one (Engine::Forget).

#include <gtest/gtest.h>

#include <algorithm>

#include "base/path.h"
#include "downloader/engine/engine.h"
#include "downloader/sidecar/progress.h"
#include "platform/files.h"
#include "support/engine_watcher.h"
#include "support/scripted_server.h"
#include "support/sent_bodies.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"

namespace kelto {
namespace {

using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;
using testing::Watcher;

// The 64-bit type keeps products such as 4 * MiB in int64_t, the type the size and offset fields
// are compared in.
constexpr int64_t MiB = 1024 * 1024;
const std::string kBody = testing::PatternBytes(4 * MiB);

// Each test builds the state a list would have kept (a RestoreRequest, and where needed a partial
// file with its sidecar), hands it to Engine::Restore and then checks the snapshot, the disk and
// what the server was asked for. The helpers return values, so they use EXPECT_ checks: gtest's
// ASSERT_ macros need a void function.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.Serve("/f.bin", Script::File(kBody).Ranges()); }

  // A download interrupted after `held` bytes in `folder`: its data file
  // holds them and its sidecar says so.
  std::string interrupted(const std::string& folder, int64_t held, const std::string& link) {
    EXPECT_TRUE(platform::CreateFolders(folder).ok());
    const std::string path = JoinPath(folder, "f.bin");
    EXPECT_TRUE(platform::WriteFile(path, kBody.substr(0, static_cast<size_t>(held))).ok());
    Progress saved;
    saved.URL = link;
    saved.FileName = "f.bin";
    saved.FilePath = path;
    saved.FileSize = static_cast<int64_t>(kBody.size());
    saved.SupportsRange = true;
    saved.Threads = 2;
    // One chunk spans the whole file, with an inclusive end. For held = 1 MiB it reads {0,
    // 4194303, 1048576}: the first MiB is there and the next byte wanted is 1048576. The data file
    // above is cut to the same length, so file and sidecar agree.
    saved.Chunks = {{0, saved.FileSize - 1, held}};
    // Comes back as the snapshot's Duration in nanoseconds, hence the 7'000'000'000 in the table
    // of cases.
    saved.ElapsedSeconds = 7;
    EXPECT_TRUE(saved.Save().ok());
    return path;
  }

  // An empty path stands for a download that never got as far as choosing a file. saveDir is the
  // temp folder even when the path lies in a subfolder, so a test can tell which of the two
  // decides.
  RestoreRequest request(Status status, const std::string& path = "") {
    RestoreRequest r;
    r.url = server_.Url("/f.bin");
    r.saveDir = dir_.path();
    r.fileName = "f.bin";
    r.filePath = path;
    r.connections = 2;
    r.fileSize = static_cast<int64_t>(kBody.size());
    r.status = status;
    return r;
  }

  // Restores a single request on the fixture's engine. The error text is read only when the check
  // fails, since gtest evaluates the streamed message on failure alone.
  TaskSnapshot restoreOne(const RestoreRequest& r) {
    std::vector<Result<TaskSnapshot>> restored = engine_.Restore({r});
    EXPECT_EQ(restored.size(), 1u);
    EXPECT_TRUE(restored[0].ok()) << restored[0].error().message();
    return restored[0].ok() ? *restored[0] : TaskSnapshot{};
  }

  bool exists(const std::string& path) { return platform::StatPath(path).ok(); }

  // Members are destroyed in reverse order: the watcher goes before the engine it refers to, and
  // the engine before the folder and the server its downloads use.
  ScriptedServer server_;
  TempDir dir_;
  Engine engine_{testing::QuickRetries()};
  Watcher watch_{engine_};
};

TEST_F(RestoreTest, EachDownloadComesBackAsItWas) {
  const std::string elsewhere = dir_.file("elsewhere");
  struct Case {
    const char* what;
    RestoreRequest request;
    Status status;
    std::string error;
    std::string filePath;
    int64_t downloaded;
    int64_t estimate;
    int64_t duration;
  };
  // The digest is 64 times 'c', not computed from the file, so the case passes only if Restore
  // hands back the digest it was given.
  RestoreRequest completed = request(StatusCompleted, dir_.write("done.bin", kBody));
  const std::string sha256(64, 'c');
  completed.digest = {DigestAlgorithm::SHA256, sha256};
  completed.expected = {DigestAlgorithm::SHA256, sha256, "Repr-Digest"};
  completed.duration = 3'500'000'000;
  // Each interrupted case has a folder of its own, because they all use the name f.bin and would
  // overwrite each other's data and sidecar.
  RestoreRequest failedMidway = request(StatusFailed, interrupted(dir_.file("a"), MiB, server_.Url("/f.bin")));
  failedMidway.error = "服务器返回 503 Service Unavailable";
  RestoreRequest failedProbe = request(StatusFailed);
  failedProbe.error = "dial tcp: connection refused";
  RestoreRequest measured = request(StatusPaused, interrupted(dir_.file("b"), MiB, server_.Url("/f.bin")));
  measured.lastSpeed = 512 * 1024;  // the 3 MiB left take 6 s at the speed it had
  // The file is in "elsewhere" while saveDir names the temp folder: the restored path has to come
  // from filePath. A download that was running comes back paused.
  RestoreRequest running = request(StatusDownloading, interrupted(elsewhere, 2 * MiB, server_.Url("/f.bin")));
  ASSERT_TRUE(platform::CreateFolders(dir_.file("c")).ok());
  RestoreRequest noSidecar = request(StatusPaused, dir_.write("c/f.bin", "partial"));
  // The sidecar is complete but names another URL than the request, so its bytes must not be
  // continued for this link.
  RestoreRequest foreignSidecar = request(StatusPaused, interrupted(dir_.file("d"), MiB, "http://other.example/f.bin"));
  RestoreRequest probing = request(StatusProbing);
  // Paused while it probed: a path chosen, nothing downloaded, no file.
  RestoreRequest heldProbe = request(StatusPaused, dir_.file("held/f.bin"));

  // With no lastSpeed to go by, the estimate uses a nominal rate: 2 * 1572864 bytes a second is 3
  // MiB/s. The 2 MiB left give 2/3 s, cut to 666,666,666 ns; the 3 MiB left further down give
  // exactly 1 s.
  const int64_t nominalFor2MiB = static_cast<int64_t>(2.0 * MiB / (2 * 1572864.0) * 1e9);
  const std::string cannotContinue = "无法从中断处继续：已下载的部分或其进度文件不存在（";
  const int64_t nominalFor3MiB = static_cast<int64_t>(3.0 * MiB / (2 * 1572864.0) * 1e9);
  // Estimate and duration are in nanoseconds. Where a paused download cannot be continued, the
  // expected state is failed, with an empty path and zero progress, and the error names the path
  // that was asked for.
  const Case cases[] = {
      {"completed, with its digest", completed, StatusCompleted, "", completed.filePath, 4 * MiB, 0, 3'500'000'000},
      {"failed during the transfer", failedMidway, StatusFailed, failedMidway.error, failedMidway.filePath, MiB,
       nominalFor3MiB, 7'000'000'000},
      {"failed in the probe", failedProbe, StatusFailed, failedProbe.error, "", 0, 0, 0},
      {"paused, at its measured speed", measured, StatusPaused, "", measured.filePath, MiB, 6'000'000'000,
       7'000'000'000},
      {"downloading in another folder", running, StatusPaused, "", running.filePath, 2 * MiB, nominalFor2MiB,
       7'000'000'000},
      {"paused, sidecar gone", noSidecar, StatusFailed, cannotContinue + noSidecar.filePath + "）", "", 0, 0, 0},
      {"paused, sidecar of another link", foreignSidecar, StatusFailed, cannotContinue + foreignSidecar.filePath + "）",
       "", 0, 0, 0},
      {"probing", probing, StatusPending, "", "", 0, 0, 0},
      {"paused during its probe", heldProbe, StatusPending, "", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh engine for each case: the requests share one link, which an engine registers only
    // once, and the event count has to start at zero.
    Engine engine;
    std::vector<Result<TaskSnapshot>> restored = engine.Restore({c.request});
    ASSERT_TRUE(restored[0].ok());
    const TaskSnapshot& s = *restored[0];
    EXPECT_EQ(s.Status, c.status);
    EXPECT_EQ(s.Error, c.error);
    EXPECT_EQ(s.FilePath, c.filePath);
    EXPECT_EQ(s.FileName, "f.bin");
    EXPECT_EQ(s.URL, c.request.url);
    EXPECT_EQ(s.Downloaded, c.downloaded);
    EXPECT_EQ(s.Estimate, c.estimate);
    EXPECT_EQ(s.Duration, c.duration);
    if (c.status == StatusCompleted) {
      EXPECT_EQ(s.DigestAlgorithm, DigestAlgorithm::SHA256);
      EXPECT_EQ(s.Digest, sha256);
      EXPECT_EQ(s.ExpectedDigest, sha256);
      EXPECT_EQ(s.ChecksumFrom, "Repr-Digest");
      EXPECT_EQ(s.FileSize, 4 * MiB);
    }
    EXPECT_EQ(engine.Events().Size(), 0u) << "a restore publishes nothing";
    // The link is known again: adding it is refused as for any task.
    Result<TaskSnapshot> again = engine.AddTask(c.request.url, dir_.path(), 2);
    // Holds for the failed and pending cases too: whatever state a download comes back in, its
    // link is taken.
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "该链接已经在任务列表中");
  }
  EXPECT_TRUE(exists(ProgressPath(foreignSidecar.filePath))) << "a sidecar that was not used stays";
}

TEST_F(RestoreTest, RetryingARestoredFailureContinuesOrProbesAgain) {
  // Failed midway: the sidecar's bytes stay, only the rest is fetched.
  const std::string path = interrupted(dir_.path(), 3 * MiB, server_.Url("/f.bin"));
  RestoreRequest midway = request(StatusFailed, path);
  midway.error = "连接被重置";
  TaskSnapshot failed = restoreOne(midway);
  // Start on a failed task is the retry.
  engine_.Start(failed.ID);
  TaskSnapshot done = watch_.WaitStatus(failed.ID, StatusCompleted);
  EXPECT_EQ(dir_.read("f.bin"), kBody);
  EXPECT_EQ(done.Error, "");
  testing::ExpectOnlyTheRestSent(server_.BodiesSent(), {{0, 3 * MiB}}, 4 * MiB);
  // Taken before the second half of the test, whose probe of /g.bin would add requests to the
  // record.
  std::vector<testing::RecordedRequest> requests = server_.Requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "HEAD"; }), 0)
      << "a prepared download needs no probe";

  // Failed in its probe: it is probed again and downloaded into its folder.
  server_.Serve("/g.bin", Script::File(kBody).Ranges());
  // No path is given, so there is nothing to continue from. The link has to be a new one because
  // /f.bin is already registered with this engine.
  RestoreRequest probe = request(StatusFailed);
  probe.url = server_.Url("/g.bin");
  probe.fileName = "g.bin";
  probe.error = "timeout";
  TaskSnapshot again = restoreOne(probe);
  engine_.Start(again.ID);
  done = watch_.WaitStatus(again.ID, StatusCompleted);
  EXPECT_EQ(done.FilePath, dir_.file("g.bin"));
  EXPECT_EQ(dir_.read("g.bin"), kBody);
}

TEST_F(RestoreTest, RetryingARestoredFailedCheckStartsOverFromTheFirstByte) {
  // Every byte is held, of a version whose check failed; the server has
  // another one now.
  const std::string path = interrupted(dir_.path(), 4 * MiB, server_.Url("/f.bin"));
  // Same length, different bytes: the sidecar still claims all 4 MiB, so by its account nothing is
  // left to fetch. Reading kBody at the end therefore proves that the held bytes were replaced.
  ASSERT_TRUE(platform::WriteFile(path, testing::PatternBytes(4 * MiB, 99)).ok());
  RestoreRequest failed = request(StatusFailed, path);
  failed.error = "校验失败：MD5 不一致";
  // Carried into the snapshot as StartsOver, and cleared again once the download has completed.
  failed.startOver = true;
  TaskSnapshot restored = restoreOne(failed);
  EXPECT_TRUE(restored.StartsOver);
  engine_.Start(restored.ID);
  TaskSnapshot done = watch_.WaitStatus(restored.ID, StatusCompleted);
  EXPECT_FALSE(done.StartsOver);
  EXPECT_EQ(dir_.read("f.bin"), kBody);
  int64_t sent = 0;
  for (const testing::SentBody& body : server_.BodiesSent()) sent += body.bytes;
  // A lower bound, since a range that is retried may be sent more than once.
  EXPECT_GE(sent, 4 * MiB) << "the whole file again";
}

TEST_F(RestoreTest, ACompletedDownloadIgnoresCommandsThatWouldChangeIt) {
  const std::string path = dir_.write("done.bin", kBody);
  TaskSnapshot done = restoreOne(request(StatusCompleted, path));
  engine_.Start(done.ID);
  engine_.Pause(done.ID);
  engine_.Cancel(done.ID);
  // Shut down before counting, so that no run started by the commands above could still send a
  // request after the checks.
  engine_.Shutdown();
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_EQ(engine_.Events().Size(), 0u);
  EXPECT_EQ(dir_.read("done.bin"), kBody);
}

TEST_F(RestoreTest, ALinkIsRegisteredOnce) {
  ASSERT_TRUE(engine_.AddTask("http://example.com/a.zip", dir_.path(), 2).ok());
  RestoreRequest registered = request(StatusFailed);
  registered.url = "http://example.com/a.zip";
  RestoreRequest twice = request(StatusFailed);
  // The results come in the order of the requests. The first is refused because AddTask holds its
  // link, the second is accepted, and the third repeats a link registered earlier in the same
  // call.
  std::vector<Result<TaskSnapshot>> restored = engine_.Restore({registered, twice, twice});
  ASSERT_EQ(restored.size(), 3u);
  EXPECT_FALSE(restored[0].ok());
  EXPECT_EQ(restored[0].error().message(), "该链接已经在任务列表中");
  ASSERT_TRUE(restored[1].ok());
  // AddTask took the first number; the refused request in between took none, so the next task is
  // task-2 and not task-3.
  EXPECT_EQ(restored[1]->ID, "task-2") << "refused ones use up no number";
  EXPECT_FALSE(restored[2].ok());
}

TEST_F(RestoreTest, ForgettingKeepsTheFileAndFreesTheLink) {
  const std::string done = dir_.write("done.bin", kBody);
  TaskSnapshot completed = restoreOne(request(StatusCompleted, done));
  // The return value tells whether a task was removed: true here, false for an ID that is unknown
  // or was already forgotten.
  ASSERT_TRUE(engine_.Forget(completed.ID));
  EXPECT_EQ(dir_.read("done.bin"), kBody);
  EXPECT_FALSE(engine_.Forget(completed.ID)) << "known no more";

  // A paused one loses its sidecar, so that nothing brings it back; the bytes stay.
  const std::string path = interrupted(dir_.file("p"), MiB, server_.Url("/f.bin"));
  TaskSnapshot paused = restoreOne(request(StatusPaused, path));
  ASSERT_TRUE(engine_.Forget(paused.ID));
  EXPECT_FALSE(exists(ProgressPath(path)));
  EXPECT_FALSE(exists(MarkerPath(path)));
  EXPECT_EQ(platform::ReadFile(path).value(), kBody.substr(0, MiB));
  // Looks at the same result from the other side: a scan of the folder finds nothing to resume,
  // although the partial file is still in it.
  EXPECT_TRUE(engine_.LoadUnfinished(dir_.file("p")).empty());
  EXPECT_EQ(engine_.Events().Size(), 0u) << "forgetting publishes nothing";

  // The link can be added again.
  EXPECT_TRUE(engine_.AddTask(server_.Url("/f.bin"), dir_.path(), 2).ok());
  EXPECT_FALSE(engine_.Forget("task-404"));
}

TEST_F(RestoreTest, ARunningDownloadIsNotForgotten) {
  // The stall after 1000 bytes holds the transfer open, so the task is still downloading when
  // Forget is tried.
  server_.Serve("/slow.bin", Script::File(kBody).Ranges().StallAfter(1000));
  Result<TaskSnapshot> added = engine_.AddTask(server_.Url("/slow.bin"), dir_.path(), 1);
  ASSERT_TRUE(added.ok());
  engine_.Start(added->ID);
  TaskSnapshot running = watch_.WaitStatus(added->ID, StatusDownloading);
  EXPECT_FALSE(engine_.Forget(added->ID));
  engine_.Pause(added->ID);
  watch_.WaitStatus(added->ID, StatusPaused);
  // Lets the held response go before Shutdown. Forget is tried again only after both, not as soon
  // as the paused status shows.
  server_.ReleaseStalls();
  engine_.Shutdown();  // the run has ended
  EXPECT_TRUE(engine_.Forget(added->ID));
  // The path comes from the snapshot taken while the download ran, as the engine no longer knows
  // the task.
  EXPECT_TRUE(exists(running.FilePath));
}

}  // namespace
}  // namespace kelto
