// A file replaced on the server while it downloads, between two runs, or
// while the program was closed; and a server that announces ranges but answers
// them with the whole file. Bytes of two versions never end up in one file
// reported complete: the download starts over on the new version, once per
// run; a new run of the link starts over in its own file.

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

using testing::RecordedRequest;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

constexpr int64_t kSize = 4 * MiB;
const char* const kDate1 = "Tue, 01 Oct 2024 10:00:00 GMT";
const char* const kDate2 = "Wed, 02 Oct 2024 10:00:00 GMT";

class ChangedFileTest : public ::testing::Test {
 protected:
  ChangedFileTest() : v1_(Pattern(kSize, 1)), v2_(Pattern(kSize, 2)), v3_(Pattern(kSize, 3)) {}

  // One version of the file, served at 4 MiB/s so that a replacement lands
  // while the download runs.
  static Script version(const std::string& body, const std::string& etag, const std::string& date = "") {
    Script s = RangedFile(body).Rate(4 * MiB);
    if (!etag.empty()) s.ETag(etag);
    if (!date.empty()) s.LastModified(date);
    return s;
  }
  std::string add(Engine& engine, int connections = 1) {
    Result<TaskSnapshot> added = engine.AddTask(server_.Url("/f.bin"), save_.path(), connections);
    EXPECT_TRUE(added.ok());
    return added.ok() ? added->ID : "";
  }
  // Runs a download until its first 100000 bytes are written, then shuts the
  // engine down: the sidecar stays, as after a closed window.
  std::string interrupted(const Script& script) {
    server_.Serve("/f.bin", Script(script).StallAfter(100000));
    Engine engine;
    Watcher watch(engine);
    std::string id = add(engine);
    engine.Start(id);
    std::string path = watch.WaitFor(id, [](const TaskSnapshot& s) { return s.Downloaded >= 100000; }).FilePath;
    engine.Shutdown();
    server_.ReleaseStalls();
    return path;
  }
  void expectComplete(const TaskSnapshot& done, const std::string& path, const std::string& body) {
    ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
    EXPECT_EQ(done.FilePath, path);
    EXPECT_TRUE(platform::ReadFile(path).value() == body) << "the file is not the server's version";
    EXPECT_FALSE(platform::StatPath(ProgressPath(path)).ok());
  }

  const std::string v1_, v2_, v3_;
  TempDir save_;
  ScriptedServer server_;
};

TEST_F(ChangedFileTest, ReplacedWhileDownloadingStartsOverOnTheNewVersionOnce) {
  struct Case {
    const char* name;
    Script served;
    const std::string* result;  // nullptr: the task fails
  };
  const Case cases[] = {
      {"strong ETag", version(v1_, "\"v1\"").ReplaceAfter(MiB, version(v2_, "\"v2\"")), &v2_},
      {"Last-Modified only", version(v1_, "", kDate1).ReplaceAfter(MiB, version(v2_, "", kDate2)), &v2_},
      {"a weak ETag is no validator, the date is",
       version(v1_, "W/\"v1\"", kDate1).ReplaceAfter(MiB, version(v2_, "W/\"v2\"", kDate2)), &v2_},
      {"replaced twice",
       version(v1_, "\"v1\"").ReplaceAfter(MiB, version(v2_, "\"v2\"").ReplaceAfter(MiB, version(v3_, "\"v3\""))),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve("/f.bin", c.served);
    Engine engine(testing::QuickRetries());
    Watcher watch(engine);
    TempDir save;
    Result<TaskSnapshot> added = engine.AddTask(server_.Url("/f.bin"), save.path(), 1);
    ASSERT_TRUE(added.ok());
    const std::string id = added->ID;
    engine.Start(id);
    TaskSnapshot rest = watch.WaitRest(id);
    if (c.result != nullptr) {
      expectComplete(rest, JoinPath(save.path(), "f.bin"), *c.result);
    } else {
      ASSERT_EQ(rest.Status, StatusFailed);
      EXPECT_TRUE(rest.Error.starts_with("源站文件在下载期间反复改变，无法得到完整一致的文件：源站文件已改变：ETag"))
          << rest.Error;
      // What it holds is of the version it started over on.
      EXPECT_EQ(ExpectSidecarMatchesDisk(rest.FilePath, v2_), rest.Downloaded);
    }
  }
}

TEST_F(ChangedFileTest, ReplacedWhileTheProgramWasClosedIsNeverMixed) {
  // A new run of the link starts over in its own file, under its own name:
  // no partial of the old version is left without its sidecar. A restored
  // task starts over at its own path too.
  const std::string kept = interrupted(version(v1_, "\"v1\""));
  server_.Serve("/f.bin", version(v2_, "\"v2\""));
  {
    Engine engine;
    Watcher watch(engine);
    std::string id = add(engine);
    engine.Start(id);
    expectComplete(watch.WaitRest(id), kept, v2_);
    EXPECT_FALSE(platform::StatPath(JoinPath(save_.path(), "f (1).bin")).ok()) << "a numbered copy was started";
  }
  const std::string restoredPath = interrupted(version(v1_, "\"v1\""));
  server_.Serve("/f.bin", version(v2_, "\"v2\""));
  Engine engine;
  Watcher watch(engine);
  std::vector<TaskSnapshot> restored = engine.LoadUnfinished(save_.path());
  ASSERT_EQ(restored.size(), 1u);
  const size_t before = server_.RequestCount();
  engine.Start(restored[0].ID);
  expectComplete(watch.WaitRest(restored[0].ID), restoredPath, v2_);
  // The resumed request asked the server to vouch for the old version.
  std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_GT(requests.size(), before);
  EXPECT_EQ(requests[before].Header("If-Range"), "\"v1\"");
}

TEST_F(ChangedFileTest, AnotherLinkWantingTheSameNameLeavesTheFirstOnesProgressAlone) {
  const std::string first = interrupted(version(v1_, "\"v1\""));
  const std::string firstSidecar = platform::ReadFile(ProgressPath(first)).value();
  const std::string firstBytes = platform::ReadFile(first).value();
  server_.Serve("/f.bin", version(v2_, "\"v2\""));
  Engine engine;
  Watcher watch(engine);
  Result<TaskSnapshot> other = engine.AddTask(server_.Url("/f.bin?t=b"), save_.path(), 1);
  ASSERT_TRUE(other.ok());
  engine.Start(other->ID);
  expectComplete(watch.WaitRest(other->ID), JoinPath(save_.path(), "f (1).bin"), v2_);
  EXPECT_EQ(platform::ReadFile(ProgressPath(first)).value(), firstSidecar) << "the first link's progress was touched";
  EXPECT_TRUE(platform::ReadFile(first).value() == firstBytes) << "the first link's bytes were touched";
}

TEST_F(ChangedFileTest, SizeChangedDuringAPauseStartsOver) {
  server_.Serve("/f.bin", version(v1_, "").StallAfter(100000));
  Engine engine;
  Watcher watch(engine);
  std::string id = add(engine);
  engine.Start(id);
  watch.WaitFor(id, [](const TaskSnapshot& s) { return s.Downloaded >= 100000; });
  engine.Pause(id);
  ASSERT_EQ(watch.WaitRest(id).Status, StatusPaused);
  server_.ReleaseStalls();
  const std::string larger = Pattern(6 * MiB, 9);
  server_.Serve("/f.bin", version(larger, ""));
  size_t seen = watch.History(id).size();
  engine.Start(id);
  TaskSnapshot done = watch.WaitRest(id, seen);
  expectComplete(done, JoinPath(save_.path(), "f.bin"), larger);
  EXPECT_EQ(done.FileSize, 6 * MiB);
}

TEST_F(ChangedFileTest, StartAfterAFailedCheckStartsOverWhileStartAfterATransferFailureContinues) {
  // Without validators nothing tells of the change until the digest does.
  auto withDigest = [](const std::string& body, const std::string& digest) {
    return RangedFile(body).Header("X-Checksum-Md5", digest);
  };
  const std::string d1 = fileMD5(save_.write("v1.src", v1_)).value();
  const std::string d2 = fileMD5(save_.write("v2.src", v2_)).value();
  const std::string path = interrupted(withDigest(v1_, d1));
  // Replaced with the same size while the program was closed; the restored
  // task resumes, mixes the versions and the digest catches it.
  server_.Serve("/f.bin", withDigest(v2_, d1));
  Engine engine(testing::QuickRetries());
  Watcher watch(engine);
  std::vector<TaskSnapshot> restored = engine.LoadUnfinished(save_.path());
  ASSERT_EQ(restored.size(), 1u);
  const std::string id = restored[0].ID;
  engine.Start(id);
  TaskSnapshot failed = watch.WaitRest(id);
  ASSERT_EQ(failed.Status, StatusFailed);
  EXPECT_TRUE(failed.Error.starts_with("校验失败：MD5 不一致")) << failed.Error;

  // The server now advertises the right digest. Retrying asks it again and
  // downloads every byte anew at the same path.
  server_.Serve("/f.bin", withDigest(v2_, d2));
  const size_t before = server_.RequestCount();
  size_t seen = watch.History(id).size();
  engine.Start(id);
  TaskSnapshot done = watch.WaitRest(id, seen);
  expectComplete(done, path, v2_);
  EXPECT_EQ(done.MD5, d2);
  // Probed again, then every byte fetched anew.
  std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_GT(requests.size(), before);
  EXPECT_EQ(requests[before].method, "HEAD");
  int64_t fetched = 0;
  for (size_t i = before; i < requests.size(); ++i) fetched += requests[i].bodySent;
  EXPECT_GE(fetched, kSize) << "the suspect bytes were kept";

  // A transfer failure is different: the bytes held are good, and a retry
  // asks only for the rest.
  const std::string other = JoinPath(save_.path(), "g.bin");
  server_.Serve("/g.bin", version(v1_, "").ReplaceAfter(MiB, version(v1_, "").RefuseGets(404)));
  Result<TaskSnapshot> g = engine.AddTask(server_.Url("/g.bin"), save_.path(), 1);
  ASSERT_TRUE(g.ok());
  engine.Start(g->ID);
  TaskSnapshot broken = watch.WaitRest(g->ID);
  ASSERT_EQ(broken.Status, StatusFailed);
  EXPECT_EQ(broken.Error, "链接已失效（HTTP 404）：请重新获取下载链接，再用“更新链接”继续");
  ASSERT_GT(broken.Downloaded, 0);
  server_.Serve("/g.bin", version(v1_, ""));
  const size_t retryFrom = server_.RequestCount();
  seen = watch.History(g->ID).size();
  engine.Start(g->ID);
  expectComplete(watch.WaitRest(g->ID, seen), other, v1_);
  requests = server_.Requests();
  ASSERT_GT(requests.size(), retryFrom);
  EXPECT_EQ(requests[retryFrom].method, "GET") << "a failed transfer is not probed again";
  EXPECT_TRUE(requests[retryFrom].Header("Range").value_or("").starts_with(Format("bytes=%d-", broken.Downloaded)))
      << requests[retryFrom].Header("Range").value_or("none");
}

TEST_F(ChangedFileTest, ServerThatIgnoresRangesIsDownloadedOnceOnOneConnection) {
  // HEAD announces ranges; every GET answers with the whole file.
  server_.Serve("/f.bin", RangedFile(v1_).ETag("\"v1\"").IgnoreRange());
  Engine engine(testing::QuickRetries());
  Watcher watch(engine);
  std::string id = add(engine, 4);
  engine.Start(id);
  TaskSnapshot done = watch.WaitRest(id);
  expectComplete(done, JoinPath(save_.path(), "f.bin"), v1_);
  EXPECT_EQ(done.Threads, 1);
  // After the first whole answer to a range, one request without a range.
  std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Header("Range"), std::nullopt);
  EXPECT_EQ(requests.back().bodySent, kSize);
}

}  // namespace
}  // namespace kelto::faults
