// One file behind many servers: a redirector that spreads requests over
// mirrors, a pool of nodes behind one name, a link whose signed location
// expires, each naming the file with validators of its own. A download takes
// its ranges from the location the link led to, follows the link again when
// that location stops serving, believes another server's validators only when
// its bytes equal those held, and never ends with a mix of two files.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>

#include "base/path.h"
#include "downloader/engine/engine.h"
#include "fault_support.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::HeaderField;
using testing::RecordedRequest;
using testing::RequestFault;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

constexpr int64_t kSize = 8 * MiB;

// Every GET's body ends after 256 KiB, so that a download takes many
// requests and meets what the server does in the meantime.
RequestFault shortAnswer(const RecordedRequest& r) {
  RequestFault fault;
  if (r.method == "GET") fault.cutAfter = 256 * 1024;
  return fault;
}

std::string date(int day) { return "Tue, 0" + std::to_string(day) + " Oct 2024 10:00:00 GMT"; }

Script mirror(const std::string& body, int n) {
  return RangedFile(body).ETag("\"m" + std::to_string(n) + "\"")
      .LastModified(date(n + 1));
}

// A redirect to each of `locations` in turn.
Script redirector(const std::vector<std::string>& locations) {
  std::vector<std::vector<HeaderField>> nodes;
  for (const std::string& l : locations) nodes.push_back({{"Location", l}});
  return Script::Status(302).Nodes(nodes);
}

// Refuses GETs with 403 once `life` has passed since the first one: a
// location signed for a short while.
Script signedFor(const std::string& body, std::chrono::milliseconds life) {
  auto firstGet = std::make_shared<std::atomic<int64_t>>(0);
  return RangedFile(body).ETag("\"v\"").Rate(MiB).PerRequest(
      [firstGet, life](const RecordedRequest& r) {
        RequestFault fault = shortAnswer(r);
        if (r.method != "GET") return fault;
        int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        int64_t expected = 0;
        firstGet->compare_exchange_strong(expected, now);
        int64_t since = now - firstGet->load();
        if (std::chrono::steady_clock::duration(since) > life) fault.refuseStatus = 403;
        return fault;
      });
}

std::set<std::string> rangePaths(const std::vector<RecordedRequest>& requests) {
  std::set<std::string> paths;
  for (const RecordedRequest& r : requests) {
    if (r.method == "GET" && r.Header("Range") && r.status == 206) paths.insert(r.path);
  }
  return paths;
}

TEST(ManyServersTest, OneFileFromManyServersCompletesAndAnotherFileNeverMixes) {
  const std::string body = Pattern(kSize, 1);
  const std::string other = Pattern(kSize, 2);
  struct Case {
    const char* name;
    std::function<void(ScriptedServer&)> serve;
    const std::string* result;
    // What the requests must show, when it matters.
    std::function<void(const std::vector<RecordedRequest>&)> check;
  };
  std::vector<std::string> signedPaths;
  for (int i = 0; i < 40; ++i) signedPaths.push_back("/s" + std::to_string(i) + "/f.bin");
  const Case cases[] = {
      {"a redirector over three mirrors, each with its own validators",
       [&](ScriptedServer& s) {
         s.Serve("/f.bin", redirector({"/m0/f.bin", "/m1/f.bin", "/m2/f.bin"}));
         for (int i = 0; i < 3; ++i) s.Serve("/m" + std::to_string(i) + "/f.bin", mirror(body, i));
       },
       &body,
       [](const std::vector<RecordedRequest>& r) { EXPECT_EQ(rangePaths(r), std::set<std::string>{"/m0/f.bin"}); }},
      {"a pool of two nodes whose ETags alternate and each honour only their own",
       [&](ScriptedServer& s) {
         s.Serve("/f.bin", RangedFile(body).PerRequest(shortAnswer).Nodes(
                               {{{"ETag", "\"node-a\""}, {"Last-Modified", date(1)}},
                                {{"ETag", "\"node-b\""}, {"Last-Modified", date(2)}}}));
       },
       &body,
       [](const std::vector<RecordedRequest>& requests) {
         // A node answered a range whole, since If-Range named the other's.
         bool wholeToIfRange = false;
         for (const RecordedRequest& r : requests) {
           wholeToIfRange = wholeToIfRange || (r.Header("If-Range") && r.AskedFrom() > 0 && r.status == 200);
         }
         EXPECT_TRUE(wholeToIfRange);
       }},
      {"a link to locations signed for 300 ms",
       [&](ScriptedServer& s) {
         s.Serve("/f.bin", redirector(signedPaths));
         for (const std::string& p : signedPaths) s.Serve(p, signedFor(body, std::chrono::milliseconds(300)));
       },
       &body,
       [](const std::vector<RecordedRequest>& r) { EXPECT_GT(rangePaths(r).size(), 1u) << "no location expired"; }},
      {"a mirror that goes away, and the next one holds another file of the same size",
       [&](ScriptedServer& s) {
         // Only the first request is sent to the first mirror.
         s.Serve("/f.bin", redirector({"/m0/f.bin", "/m1/f.bin", "/m1/f.bin", "/m1/f.bin", "/m1/f.bin", "/m1/f.bin", "/m1/f.bin", "/m1/f.bin"}));
         s.Serve("/m0/f.bin", mirror(body, 0).PerRequest(shortAnswer).ReplaceAfter(MiB, Script::Status(403)));
         s.Serve("/m1/f.bin", mirror(other, 1));
       },
       &other, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    c.serve(server);
    Engine engine(testing::QuickRetries());
    Watcher watch(engine);
    TempDir save;
    Result<TaskSnapshot> added = engine.AddTask(server.Url("/f.bin"), save.path(), 8);
    ASSERT_TRUE(added.ok());
    engine.Start(added->ID);
    TaskSnapshot done = watch.WaitRest(added->ID);
    ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
    const std::string path = JoinPath(save.path(), "f.bin");
    EXPECT_EQ(done.FilePath, path);
    EXPECT_TRUE(platform::ReadFile(path).value() == *c.result) << "the file is not the server's one file";
    EXPECT_FALSE(platform::StatPath(ProgressPath(path)).ok());
    if (c.check) c.check(server.Requests());
  }
}

}  // namespace
}  // namespace kelto::faults
