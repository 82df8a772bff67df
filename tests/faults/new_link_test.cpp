// A download whose link expired is given a new one: it continues from the
// bytes it holds when the new link serves the same file (told by its
// validators, else by the bytes), and nothing held changes when it does not.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/path.h"
#include "downloader/engine/engine.h"
#include "downloader/sidecar/progress.h"
#include "fault_support.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

// Four times the first MiB that /old.bin gives out before its link expires, so the download cannot
// finish early and always has a rest to fetch.
constexpr int64_t kSize = 4 * MiB;
// Compared whole, so any change to the engine's wording fails the tests. It says that the link is
// no longer valid (HTTP 403), and to get a new one and continue with "update link".
const char kExpired[] = "链接已失效（HTTP 403）：请重新获取下载链接，再用“更新链接”继续";

class NewLinkTest : public ::testing::Test {
 protected:
  NewLinkTest() : body_(Pattern(kSize, 1)) {}

  static Script served(const std::string& body, const std::string& etag) {
    return RangedFile(body).ETag(etag);
  }
  // A download of /old.bin whose link expires after its first MiB: it fails
  // holding those bytes.
  TaskSnapshot expired(Engine& engine, Watcher& watch) {
    // The replacement keeps the body and the ETag and refuses only GETs, so the failure comes from
    // the link and not from a changed file. Serving the path anew lets each case of a loop expire
    // afresh.
    server_.Serve("/old.bin", served(body_, "\"old\"").ReplaceAfter(MiB, served(body_, "\"old\"").RefuseGets(403)));
    Result<TaskSnapshot> added = engine.AddTask(server_.Url("/old.bin"), save_.path(), 1);
    EXPECT_TRUE(added.ok());
    engine.Start(added->ID);
    TaskSnapshot failed = watch.WaitRest(added->ID);
    EXPECT_EQ(failed.Status, StatusFailed);
    EXPECT_EQ(failed.Error, kExpired);
    // With nothing held, the later checks that held bytes survive would pass without proving
    // anything.
    EXPECT_GT(failed.Downloaded, 0);
    return failed;
  }

  const std::string body_;
  TempDir save_;
  ScriptedServer server_;
};

TEST_F(NewLinkTest, TheSameFileContinuesWhereItStopped) {
  struct Case {
    const char* name;
    std::string etag;  // of the new link; the old one's is "old"
  };
  // The first case can be settled by the ETag alone. In the second the ETags differ, so only equal
  // bytes can show that it is the same file.
  for (const Case& c : {Case{"same validators", "\"old\""}, Case{"other validators, same bytes", "\"mirror\""}}) {
    SCOPED_TRACE(c.name);
    TempDir save;
    Engine engine(testing::QuickRetries());
    Watcher watch(engine);
    const TaskSnapshot failed = expired(engine, watch);
    server_.Serve("/new.bin", served(body_, c.etag));
    Result<TaskSnapshot> updated = engine.UpdateLink(failed.ID, server_.Url("/new.bin"));
    ASSERT_TRUE(updated.ok()) << updated.error().message();
    // A new link moves the task from failed to paused but does not run it; the test has to call
    // Start itself.
    EXPECT_EQ(updated->Status, StatusPaused);
    EXPECT_EQ(updated->URL, server_.Url("/new.bin"));
    EXPECT_EQ(updated->Downloaded, failed.Downloaded) << "the held bytes were dropped";
    // The sidecar names the new link, so that a restart continues from it.
    EXPECT_EQ(LoadProgressFile(ProgressPath(failed.FilePath)).value().URL, server_.Url("/new.bin"));

    // Counted after UpdateLink, so that what the link check itself fetched is left out of the sum
    // below.
    const size_t before = server_.RequestCount();
    // The history already holds resting states, the failure and the pause. Passing its length to
    // WaitRest makes it wait for a rest that comes after this Start.
    size_t seen = watch.History(failed.ID).size();
    engine.Start(failed.ID);
    TaskSnapshot done = watch.WaitRest(failed.ID, seen);
    ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
    EXPECT_EQ(done.FilePath, failed.FilePath);
    EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body_);
    int64_t fetched = 0;
    std::vector<testing::RecordedRequest> requests = server_.Requests();
    for (size_t i = before; i < requests.size(); ++i) fetched += requests[i].bodySent;
    // With 1 MiB held, the rest is 3 MiB, or 3145728 bytes, below the limit of 4194304. A download
    // begun again from zero would send at least 4194304 and fail here.
    EXPECT_LT(fetched, kSize) << "the held bytes were fetched again";
    server_.Serve("/old.bin", Script::Status(404));
    engine.Cancel(failed.ID);
  }
}

TEST_F(NewLinkTest, AnotherFileChangesNothing) {
  struct Case {
    const char* name;
    Script served;
    const char* error;  // how the refusal starts
  };
  // Each case leaves one sign to go by: the first has the right size but other bytes, the second
  // keeps the old ETag and is one byte longer (4194305), the third serves no file.
  const Case cases[] = {
      {"other bytes, same size", served(Pattern(kSize, 2), "\"other\""), "新链接不是同一个文件："},
      {"other size", served(Pattern(kSize + 1, 1), "\"old\""), "新链接不是同一个文件：大小为"},
      {"gone too", Script::Status(410), "新链接无法访问："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine(testing::QuickRetries());
    Watcher watch(engine);
    const TaskSnapshot failed = expired(engine, watch);
    // Both files are read before the attempt and compared byte for byte after it, so even a
    // sidecar rewritten with the same plan and a newer time would show.
    const std::string sidecar = platform::ReadFile(ProgressPath(failed.FilePath)).value();
    const std::string held = platform::ReadFile(failed.FilePath).value();
    server_.Serve("/other.bin", c.served);
    Result<TaskSnapshot> updated = engine.UpdateLink(failed.ID, server_.Url("/other.bin"));
    ASSERT_FALSE(updated.ok());
    EXPECT_TRUE(updated.error().message().starts_with(c.error)) << updated.error().message();
    std::vector<TaskSnapshot> history = watch.History(failed.ID);
    EXPECT_EQ(history.back().URL, server_.Url("/old.bin"));
    // A refused link leaves the task failed, where an accepted one would have made it paused.
    EXPECT_EQ(history.back().Status, StatusFailed);
    EXPECT_EQ(platform::ReadFile(ProgressPath(failed.FilePath)).value(), sidecar);
    EXPECT_TRUE(platform::ReadFile(failed.FilePath).value() == held);
    engine.Cancel(failed.ID);
  }
}

TEST_F(NewLinkTest, OnlyATaskAtRestTakesANewLinkAndNoLinkTwice) {
  Engine engine(testing::QuickRetries());
  Watcher watch(engine);
  server_.Serve("/slow.bin", served(body_, "\"old\"").StallAfter(100000));
  server_.Serve("/new.bin", served(body_, "\"old\""));
  Result<TaskSnapshot> running = engine.AddTask(server_.Url("/slow.bin"), save_.path(), 1);
  ASSERT_TRUE(running.ok());
  engine.Start(running->ID);
  // The server stalls after 100000 bytes of 4 MiB, so from here the task is surely running and
  // cannot finish before UpdateLink is tried.
  watch.WaitFor(running->ID, [](const TaskSnapshot& s) { return s.Downloaded >= 100000; });
  Result<TaskSnapshot> busy = engine.UpdateLink(running->ID, server_.Url("/new.bin"));
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message(), "只能给等待开始、已暂停或失败的下载更新链接");

  // Never started: being in the task list is enough to make its link count as taken.
  Result<TaskSnapshot> other = engine.AddTask(server_.Url("/new.bin"), save_.path(), 1);
  ASSERT_TRUE(other.ok());
  engine.Pause(running->ID);
  // The task must be at rest first, or the next refusal would be the one for a busy task and not
  // the one for a link already listed.
  watch.WaitRest(running->ID);
  Result<TaskSnapshot> twice = engine.UpdateLink(running->ID, server_.Url("/new.bin"));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "该链接已经在任务列表中");
  // The task is at rest and no other task has this link, so neither refusal above can be the
  // cause; what remains is the link itself, which is not HTTP.
  EXPECT_FALSE(engine.UpdateLink(running->ID, "ftp://example.com/f.bin").ok());
  server_.ReleaseStalls();
}

// The engine's close (the window closing) ends a check that waits on a
// server that never answers, rather than holding the close for its minute.
TEST_F(NewLinkTest, TheEnginesCloseEndsACheckUnderWay) {
  Engine engine(testing::QuickRetries());
  Watcher watch(engine);
  const TaskSnapshot failed = expired(engine, watch);
  server_.Serve("/silent.bin", served(body_, "\"old\"").StallBeforeHead());
  // A placeholder that the thread overwrites. It is read only after join, which also makes the
  // thread's write visible here.
  Result<TaskSnapshot> updated = Error("not yet");
  const size_t before = server_.RequestCount();
  std::thread check([&] { updated = engine.UpdateLink(failed.ID, server_.Url("/silent.bin")); });
  // The close must meet a check already waiting on the server; shutting down before the request
  // arrived would not test that.
  ASSERT_TRUE(server_.WaitForRequests(before + 1, std::chrono::seconds(10)));
  const auto closed = std::chrono::steady_clock::now();
  engine.Shutdown();
  check.join();
  // The time covers both Shutdown and the join, so a check that outlived the close would count
  // too. Fifteen seconds leaves room for a slow machine yet stays well under the minute.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(15)) << "the close waited for the check";
  EXPECT_FALSE(updated.ok());
  EXPECT_EQ(watch.History(failed.ID).back().URL, server_.Url("/old.bin"));
  server_.ReleaseStalls();
}

}  // namespace
}  // namespace kelto::faults
