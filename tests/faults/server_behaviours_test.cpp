// Servers as they are found in the wild: what they advertise as the file's
// digest and which validators they give. Every case downloads one file and
// checks the bytes saved, the state and text the task ends with, and what the
// requests asked of the server.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/path.h"
#include "downloader/engine/engine.h"
#include "downloader/run/digest.h"
#include "downloader/sidecar/progress.h"
#include "fault_support.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::Base64Of;
using testing::BytesOfHex;
using testing::RecordedRequest;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

constexpr int64_t kSize = 4 * MiB;
const char* const kDate = "Tue, 01 Oct 2024 10:00:00 GMT";
const char* const kSecondLater = "Tue, 01 Oct 2024 10:00:01 GMT";

// The ranged GETs of the download itself, not the probe's one-byte GET.
std::vector<RecordedRequest> rangeRequests(const std::vector<RecordedRequest>& requests) {
  std::vector<RecordedRequest> ranged;
  for (const RecordedRequest& r : requests) {
    std::optional<std::string> range = r.Header("Range");
    if (r.method == "GET" && range && *range != "bytes=0-0") ranged.push_back(r);
  }
  return ranged;
}

// Every line the process logs while it lives.
class LogLines {
 public:
  LogLines() {
    SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogLines() { SetLogSink(nullptr); }
  bool Has(std::string_view text) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class ServerBehaviourTest : public ::testing::Test {
 protected:
  ServerBehaviourTest() : body_(Pattern(kSize, 5)) {
    TempDir scratch;
    md5_ = fileMD5(scratch.write("body", body_)).value();
    firstByteMd5_ = fileMD5(scratch.write("first", body_.substr(0, 1))).value();
  }

  Script file() const { return Script::File(body_).Ranges(); }

  const std::string body_;
  std::string md5_;
  std::string firstByteMd5_;
  const std::string notMd5_ = "0123456789abcdef0123456789abcdef";
  ScriptedServer server_;
};

TEST_F(ServerBehaviourTest, DigestsAndValidatorsAsServersGiveThem) {
  using Check = std::function<void(const TaskSnapshot&, const std::vector<RecordedRequest>&, const LogLines&)>;
  struct Case {
    const char* name;
    Script served;
    std::string error;  // empty: the download completes with the file's bytes
    Check check;
  };
  const Case cases[] = {
      // An ETag is a validator first. One of 32 hex digits that is not the
      // file's MD5 (encrypted objects in S3 and MinIO, other hashes) checks
      // nothing, and says so; it still guards the ranges.
      {"ETag of 32 hex digits that is not the MD5", file().ETag("\"" + notMd5_ + "\""), "",
       [&](const TaskSnapshot& s, const std::vector<RecordedRequest>& requests, const LogLines& log) {
         EXPECT_EQ(s.ExpectedDigest, notMd5_);
         EXPECT_EQ(s.ChecksumFrom, "ETag");
         EXPECT_TRUE(ETagIsNotTheDigest(s));
         EXPECT_FALSE(DigestVerified(s));
         EXPECT_TRUE(log.Has("ETag 不是文件的 MD5，无法校验：" + s.FilePath)) << "the log says so";
         for (const RecordedRequest& r : rangeRequests(requests)) {
           EXPECT_EQ(r.Header("If-Range"), "\"" + notMd5_ + "\"");
         }
       }},
      {"ETag that is the MD5", file().ETag("\"" + md5_ + "\""), "",
       [&](const TaskSnapshot& s, const std::vector<RecordedRequest>&, const LogLines&) {
         EXPECT_TRUE(DigestVerified(s));
         EXPECT_FALSE(ETagIsNotTheDigest(s));
         EXPECT_EQ(s.ChecksumFrom, "ETag");
       }},
      // HEAD refused: the probe's one-byte 206 carries the MD5 of that byte.
      {"Content-MD5 of the probe's one-byte part",
       file().RejectHead().Header("Content-MD5", Base64Of(BytesOfHex(firstByteMd5_))), "",
       [&](const TaskSnapshot& s, const std::vector<RecordedRequest>& requests, const LogLines&) {
         ASSERT_GE(requests.size(), 2u);
         EXPECT_EQ(requests[0].status, 405);
         EXPECT_EQ(requests[1].Header("Range"), "bytes=0-0");
         EXPECT_EQ(requests[1].status, 206);
         EXPECT_EQ(s.ExpectedDigest, "");
         EXPECT_FALSE(ETagIsNotTheDigest(s));
       }},
      // A digest header that is a digest and disagrees fails the file.
      {"Content-MD5 of a 200 that disagrees", file().Header("Content-MD5", Base64Of(BytesOfHex(notMd5_))),
       "校验失败：MD5 不一致（服务器 Content-MD5=" + notMd5_ + "，本地=" + md5_ + "）",
       [&](const TaskSnapshot& s, const std::vector<RecordedRequest>&, const LogLines&) {
         EXPECT_EQ(s.ChecksumFrom, "Content-MD5");
       }},
      {"X-Checksum-Md5 that disagrees beside an ETag that agrees",
       file().ETag("\"" + md5_ + "\"").Header("X-Checksum-Md5", notMd5_),
       "校验失败：MD5 不一致（服务器 X-Checksum-Md5=" + notMd5_ + "，本地=" + md5_ + "）", nullptr},
      // A date within the second of the answer is a weak validator: If-Range
      // may not carry it. The change it shows is still looked for.
      {"Last-Modified of the answer's second", file().LastModified(kDate).Header("Date", kDate), "",
       [&](const TaskSnapshot&, const std::vector<RecordedRequest>& requests, const LogLines&) {
         std::vector<RecordedRequest> ranged = rangeRequests(requests);
         EXPECT_FALSE(ranged.empty());
         for (const RecordedRequest& r : ranged) EXPECT_EQ(r.HeaderCount("If-Range"), 0u) << *r.Header("Range");
       }},
      {"Last-Modified a second before the answer", file().LastModified(kDate).Header("Date", kSecondLater), "",
       [&](const TaskSnapshot&, const std::vector<RecordedRequest>& requests, const LogLines&) {
         std::vector<RecordedRequest> ranged = rangeRequests(requests);
         EXPECT_FALSE(ranged.empty());
         for (const RecordedRequest& r : ranged) EXPECT_EQ(r.Header("If-Range"), kDate) << *r.Header("Range");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/f" + std::to_string(++n) + ".bin";
    server_.Serve(path, c.served);
    const size_t before = server_.RequestCount();
    TempDir save;
    LogLines log;
    TaskSnapshot rest;
    {
      Engine engine(testing::QuickRetries());
      Watcher watch(engine);
      Result<TaskSnapshot> added = engine.AddTask(server_.Url(path), save.path(), 4);
      ASSERT_TRUE(added.ok());
      engine.Start(added->ID);
      rest = watch.WaitRest(added->ID);
    }
    std::vector<RecordedRequest> requests = server_.Requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
    if (c.error.empty()) {
      ASSERT_EQ(rest.Status, StatusCompleted) << rest.Error;
      EXPECT_TRUE(platform::ReadFile(rest.FilePath).value() == body_) << "the file is not the server's";
      EXPECT_FALSE(platform::StatPath(ProgressPath(rest.FilePath)).ok());
    } else {
      ASSERT_EQ(rest.Status, StatusFailed);
      EXPECT_EQ(rest.Error, c.error);
    }
    // The local MD5 is known either way, and shown.
    EXPECT_EQ(rest.Digest, md5_);
    if (c.check) c.check(rest, requests, log);
  }
}

// The strength of a date outlives the program: a download restored from its
// sidecar sends If-Range with a date only when the server's answer had made
// it strong.
TEST_F(ServerBehaviourTest, ARestoredDownloadSendsIfRangeOnlyWithAStrongDate) {
  const struct {
    const char* name;
    const char* answeredAt;
    bool ifRange;
  } cases[] = {
      {"weak date", kDate, false},
      {"strong date", kSecondLater, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Script served = file().LastModified(kDate).Header("Date", c.answeredAt);
    server_.Serve("/r.bin", Script(served).StallAfter(100000));
    TempDir save;
    {
      Engine engine;
      Watcher watch(engine);
      Result<TaskSnapshot> added = engine.AddTask(server_.Url("/r.bin"), save.path(), 1);
      ASSERT_TRUE(added.ok());
      engine.Start(added->ID);
      watch.WaitFor(added->ID, [](const TaskSnapshot& s) { return s.Downloaded >= 100000; });
      engine.Shutdown();
    }
    server_.ReleaseStalls();
    server_.Serve("/r.bin", served);

    Engine engine;
    Watcher watch(engine);
    std::vector<TaskSnapshot> restored = engine.LoadUnfinished(save.path());
    ASSERT_EQ(restored.size(), 1u);
    const size_t before = server_.RequestCount();
    engine.Start(restored[0].ID);
    TaskSnapshot done = watch.WaitRest(restored[0].ID);
    ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
    EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body_);
    std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_GT(requests[before].AskedFrom(), 0) << "it went on where it stopped";
    EXPECT_EQ(requests[before].HeaderCount("If-Range"), c.ifRange ? 1u : 0u);
    if (c.ifRange) {
      EXPECT_EQ(requests[before].Header("If-Range"), kDate);
    }
  }
}

}  // namespace
}  // namespace kelto::faults
