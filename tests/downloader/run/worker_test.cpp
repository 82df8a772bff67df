/*
 * Runs single download requests against a scripted local HTTP server and compares outcome and
 * error text, the range's downloaded counter and the bytes on disk. Each test prefills a data file
 * with a marker byte through openFile, builds a worker around it with makeWorker, runs it and
 * reads the file back, so a byte written outside the expected window shows up. openFile has to
 * come first, because makeWorker passes on file_ as it stands. Tests that change a range or cancel
 * during a transfer run the worker on a second thread and join it before they read its result.
 */
#include "downloader/run/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "downloader/run/probe.h"
#include "net/http_client.h"
#include "platform/user_agent.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::Script;
using testing::ScriptedServer;
using Outcome = FetchResult::Outcome;

std::string pattern(size_t size, uint32_t seed = 12345) { return testing::PatternBytes(size, seed); }

// Bytes the file holds before a worker runs; none of the pattern's runs
// look like it.
constexpr char kUntouched = '\xEE';

// GoogleTest builds a new fixture for each TEST_F, so folder, server, permits and token start
// fresh. Cases looped inside one test share them, and therefore call openFile again for each case.
class WorkerTest : public ::testing::Test {
 protected:
  // Opens a data file prefilled with `size` untouched bytes.
  void openFile(size_t size) {
    // The same name is rewritten on each call, which wipes what an earlier case in the loop wrote.
    path_ = dir_.write("data.bin", std::string(size, kUntouched));
    auto opened = platform::DataFile::Open(path_, platform::DataFile::Mode::Keep);
    // A failed ASSERT returns from this helper alone; the calling test goes on with file_ as it
    // was before.
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    file_ = opened.value();
  }

  // `conns` replaces the fixture's four-permit limiter for tests that need their own count. The
  // worker uses the caller's object itself, as the InUse checks show, so the limiter must outlive
  // the worker.
  worker makeWorker(const std::string& url, std::shared_ptr<chunk> range, bool supportsRange,
                    ConnLimiter* conns = nullptr) {
    // Designated initializers have to follow the order in which worker declares its fields.
    return worker{.client = client_,
                  .url = url,
                  .file = file_,
                  .range = std::move(range),
                  .token = token_,
                  .supportsRange = supportsRange,
                  .limiter = nullptr,
                  .conns = conns ? *conns : conns_,
                  // Smaller than the bodies, so a range takes several writes.
                  .bufferSize = 1024};
  }

  // Reads by name and not through file_, so it still works after the file was closed.
  std::string content() const { return dir_.read("data.bin"); }

  testing::TempDir dir_;
  ScriptedServer server_;
  HttpClient client_;
  ConnLimiter conns_{4};
  CancelToken token_;
  std::string path_;
  std::shared_ptr<platform::DataFile> file_;
};

// Range 0 to 4999 holds 5000 bytes and 5000 are already counted, so nothing remains. The run has
// to notice this before it asks for a permit or connects.
TEST_F(WorkerTest, CompleteRangeMakesNoRequestAndTakesNoPermit) {
  openFile(5000);
  ConnLimiter none(0);  // any Acquire would wait for the token
  auto range = std::make_shared<chunk>(0, 4999, 5000);
  worker w = makeWorker(server_.Url("/f"), range, true, &none);
  // Bounds the test: if the run did ask for a permit, the token would end the wait and the outcome
  // check would fail, where it would otherwise hang.
  w.token = CancelToken::WithTimeout(5s);
  EXPECT_EQ(w.run().outcome, Outcome::Complete);
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_EQ(range->downloaded.load(), 5000);
}

// One row: what the server does, the range before the run, and what must hold afterwards. `end` is
// inclusive, and -1 means the length is unknown. Equal writtenFrom and writtenTo mean that no byte
// of the file may change.
struct RangeCase {
  const char* name;
  Script script;
  int64_t start, end, downloaded;
  bool supportsRange;
  std::optional<std::string> rangeHeader;  // nullopt: no Range sent
  Outcome outcome;
  const char* error;                       // "" when none
  int64_t writtenFrom, writtenTo;          // [from, to) holds the body's bytes
  // Counted from the range's start, not from the file's: LaterRange starts at 5000 and ends with a
  // counter of 5000, not 10000.
  int64_t counterAfter;
  // Handed to the worker as it is. NoRangeSupportLongerBody sets 1000, so that an answer of 10000
  // bytes is seen as a changed file.
  int64_t fileSize = -1;
  // Separate from the outcome: the 503 and 429 rows expect it, while 408 and 502 are Transient
  // without it.
  bool refused = false;
  // Stays nullopt when the server sent no Retry-After. A date that has passed gives 0s, not a
  // negative wait and not nullopt.
  std::optional<std::chrono::seconds> retryAfter = std::nullopt;
};

TEST_F(WorkerTest, RangeRequestsAndAnswers) {
  const std::string body = pattern(10000);
  // Both shorter bodies are prefixes of `body`, so a given offset holds the same byte in all
  // three. The comparison below can then cut from `body`, whichever of them was served.
  const std::string five = body.substr(0, 5000);
  const std::string thousand = body.substr(0, 1000);
  // ResumedRangeSendsRemainingBytes, traced: start 0 plus 1000 downloaded asks for
  // bytes=1000-4999, writes [1000, 5000) and leaves the counter at 5000. In the open-ended row
  // answered with the whole file, the counter has to drop from 1000 to 0 first; otherwise it would
  // end at 6000 and the bytes would land 1000 too far on.
  const RangeCase cases[] = {
      {"FirstRangeFromTheStart", Script::File(body).Ranges(), 0, 4999, 0, true, "bytes=0-4999", Outcome::Complete,
       "", 0, 5000, 5000},
      {"ResumedRangeSendsRemainingBytes", Script::File(body).Ranges(), 0, 4999, 1000, true, "bytes=1000-4999",
       Outcome::Complete, "", 1000, 5000, 5000},
      {"LaterRange", Script::File(body).Ranges(), 5000, 9999, 0, true, "bytes=5000-9999", Outcome::Complete, "",
       5000, 10000, 5000},
      // The server ignores ranges: the run starts over without them.
      {"WholeBodyToARangeRequestIsRefused", Script::File(body), 0, 4999, 1000, true, "bytes=1000-4999",
       Outcome::WholeAnswer, "源站未按 Range 返回分片（HTTP 200），无法多线程写入", 0, 0, 1000},
      // From the file's first byte, the whole file is what was asked for.
      {"WholeBodyToARangeFromTheStartIsTaken", Script::File(body), 0, 4999, 0, true, "bytes=0-4999",
       Outcome::Complete, "", 0, 5000, 5000},
      // The link answered before: one that stops serving has expired.
      {"MissingFileFailsTheRange", Script::Status(404), 0, 4999, 0, true, "bytes=0-4999", Outcome::Permanent,
       "链接已失效（HTTP 404）：请重新获取下载链接，再用“更新链接”继续", 0, 0, 0},
      {"ForbiddenLinkHasExpired", Script::Status(403), 0, 4999, 0, true, "bytes=0-4999", Outcome::Permanent,
       "链接已失效（HTTP 403）：请重新获取下载链接，再用“更新链接”继续", 0, 0, 0},
      {"ForbiddenMethodIsNoExpiredLink", Script::Status(405, "Method Not Allowed"), 0, 4999, 0, true, "bytes=0-4999",
       Outcome::Permanent, "分片请求失败：HTTP 405 Method Not Allowed", 0, 0, 0},
      {"BusyServerIsWorthARetry", Script::Status(503, "Slow Down"), 0, 4999, 0, true, "bytes=0-4999",
       Outcome::Transient, "分片请求失败：HTTP 503 Slow Down", 0, 0, 0, -1, true},
      {"RetryAfterInSeconds", Script::Status(503).Header("Retry-After", "7"), 0, 4999, 0, true, "bytes=0-4999",
       Outcome::Transient, "分片请求失败：HTTP 503 Service Unavailable", 0, 0, 0, -1, true, 7s},
      {"RetryAfterAsAPastDate", Script::Status(429, "Too Many Requests").Header("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"), 0,
       4999, 0, true, "bytes=0-4999", Outcome::Transient, "分片请求失败：HTTP 429 Too Many Requests", 0, 0, 0, -1,
       true, 0s},
      {"TimeoutOfTheServerIsWorthARetry", Script::Status(408, "Request Timeout"), 0, 4999, 0, true, "bytes=0-4999",
       Outcome::Transient, "分片请求失败：HTTP 408 Request Timeout", 0, 0, 0},
      {"ShortBodyEndingCleanly", Script::File(five).Ranges().UntilClose().CutAfter(3000), 0, 4999, 0, true,
       "bytes=0-4999", Outcome::Transient, "分片数据不完整：期望到 4999，实际到 2999", 0, 3000, 3000},
      // Nothing past the range's end is written; the range is done there.
      {"BodyPastTheRangeDeclared", Script::File(body).Ranges().Overrun(5000), 0, 4999, 0, true, "bytes=0-4999",
       Outcome::Complete, "", 0, 5000, 5000},
      {"BodyPastTheRangeChunked", Script::File(body).Ranges().Chunked().Overrun(5000), 0, 4999, 0, true,
       "bytes=0-4999", Outcome::Complete, "", 0, 5000, 5000},
      {"ResumedBodyPastTheRange", Script::File(body).Ranges().Overrun(1), 0, 4999, 4000, true, "bytes=4000-4999",
       Outcome::Complete, "", 4000, 5000, 5000},
      {"OpenEndedFromTheStartSendsNoRange", Script::File(five).Ranges(), 0, -1, 0, true, std::nullopt,
       Outcome::Complete, "", 0, 5000, 5000},
      {"OpenEndedResumedAsksForTheRest", Script::File(five).Ranges(), 0, -1, 1000, true, "bytes=1000-",
       Outcome::Complete, "", 1000, 5000, 5000},
      {"OpenEndedResumedAnsweredWholeStartsOver", Script::File(five), 0, -1, 1000, true, "bytes=1000-",
       Outcome::Complete, "", 0, 5000, 5000},
      {"OpenEndedMissingFile", Script::Status(404), 0, -1, 0, true, std::nullopt, Outcome::Permanent,
       "下载请求失败：HTTP 404 Not Found", 0, 0, 0},
      {"OpenEndedBusyServer", Script::Status(502, "Bad Gateway"), 0, -1, 0, true, std::nullopt, Outcome::Transient,
       "下载请求失败：HTTP 502 Bad Gateway", 0, 0, 0},
      {"NoRangeSupportFetchesTheWholeFile", Script::File(thousand), 0, 999, 0, false, std::nullopt,
       Outcome::Complete, "", 0, 1000, 1000},
      {"NoRangeSupportAcceptsPartialContent", Script::File(thousand).Ranges(), 0, 999, 500, false, "bytes=500-",
       Outcome::Complete, "", 500, 1000, 1000},
      {"NoRangeSupportResumedAnsweredWholeStartsOver", Script::File(thousand), 0, 999, 500, false, "bytes=500-",
       Outcome::Complete, "", 0, 1000, 1000},
      {"NoRangeSupportShortBody", Script::File(thousand).UntilClose().CutAfter(600), 0, 999, 0, false,
       std::nullopt, Outcome::Transient, "分片数据不完整：期望到 999，实际到 599", 0, 600, 600},
      // A whole answer of another length is another version of the file.
      {"NoRangeSupportLongerBody", Script::File(body), 0, 999, 0, false, std::nullopt, Outcome::Changed,
       "源站文件大小已改变：原为 1000 字节，现为 10000 字节", 0, 0, 0, 1000},
      {"NoRangeSupportMissingFile", Script::Status(404), 0, 999, 0, false, std::nullopt, Outcome::Permanent,
       "下载请求失败：HTTP 404 Not Found", 0, 0, 0},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each case keeps its request list apart, so the check for exactly one request
    // counts this case alone.
    ScriptedServer server;
    server.Serve("/f", c.script);
    // `end` is inclusive, so 4999 needs 5000 bytes. Open-ended rows have no end to go by and use
    // 5000, the length of `five`.
    openFile(c.end >= 0 ? static_cast<size_t>(c.end + 1) : 5000);
    auto range = std::make_shared<chunk>(c.start, c.end, c.downloaded);
    worker w = makeWorker(server.Url("/f"), range, c.supportsRange);
    w.fileSize = c.fileSize;

    FetchResult result = w.run();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.error ? result.error->message() : "", c.error);
    EXPECT_EQ(result.refused, c.refused);
    EXPECT_EQ(result.retryAfter, c.retryAfter);
    EXPECT_EQ(range->downloaded.load(), c.counterAfter);
    // The limiter is shared by the whole loop, so a permit that is not given back also fails the
    // cases after it.
    EXPECT_EQ(conns_.InUse(), 0);

    std::vector<RecordedRequest> requests = server.Requests();
    // One request even for Transient outcomes: run reports that a retry is worthwhile and leaves
    // the retry to its caller. The ASSERT also guards the index below.
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& sent = requests[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.Header("Range"), c.rangeHeader);
    EXPECT_EQ(sent.HeaderCount("Range"), c.rangeHeader ? 1u : 0u);
    EXPECT_EQ(sent.HeaderCount("User-Agent"), 1u);
    EXPECT_EQ(sent.Header("User-Agent"), platform::UserAgent());
    EXPECT_EQ(sent.HeaderCount("Accept-Encoding"), 1u);
    // Ranges and the counter are offsets into the file itself. A compressed body would have other
    // lengths and could not be written at those offsets.
    EXPECT_EQ(sent.Header("Accept-Encoding"), "identity");
    EXPECT_EQ(sent.HeaderCount("Accept"), 0u);

    ASSERT_TRUE(file_->Close().ok());
    // Starts from a file with nothing written and lays the expected window over it. For the
    // resumed row, bytes 0 to 999 must still be untouched although the counter began at 1000,
    // which shows that the worker wrote nothing below its resume point.
    std::string expected(content().size(), kUntouched);
    // With a file shorter than the window, replace would lengthen the expected text or throw, and
    // the comparison would mislead.
    ASSERT_GE(expected.size(), static_cast<size_t>(c.writtenTo));
    expected.replace(c.writtenFrom, c.writtenTo - c.writtenFrom,
                     body.substr(c.writtenFrom, c.writtenTo - c.writtenFrom));
    // Compared as a bool, so a mismatch does not print thousands of raw bytes.
    EXPECT_TRUE(content() == expected) << "the file holds other bytes than expected";
  }
}

// Without an HTTP status there is still a distinction to keep: both cases set `refused`, like a
// 503, and count as Transient.
TEST_F(WorkerTest, NoAnswerAtAllIsARefusalWorthARetry) {
  // A port nobody listens on, and a server that resets before answering.
  int closedPort;
  {
    // The inner block destroys this server, which leaves a port number that was in use a moment
    // ago and now has no listener.
    ScriptedServer gone;
    closedPort = gone.port();
  }
  server_.Serve("/reset", Script::File(pattern(5000)).Ranges().ResetConnection());
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/f", "服务器拒绝连接"},
      {server_.Url("/reset"), "服务器未作应答就断开了连接"},
  };
  for (const auto& [url, text] : cases) {
    SCOPED_TRACE(url);
    openFile(5000);
    auto range = std::make_shared<chunk>(0, 4999);
    FetchResult result = makeWorker(url, range, true).run();
    EXPECT_EQ(result.outcome, Outcome::Transient);
    EXPECT_TRUE(result.refused);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message(), text);
    EXPECT_EQ(range->downloaded.load(), 0);
  }
}

// The stall holds the transfer at 30000 of 100000 bytes while the range is split at 50000. The
// worker asked for everything up to 99999, so it has to look at the range's end again while data
// arrives and not keep the value it started with.
TEST_F(WorkerTest, EndMovedDownMidTransferEndsTheRequestThere) {
  const std::string body = pattern(100000);
  server_.Serve("/f", Script::File(body).Ranges().StallAfter(30000));
  openFile(body.size());
  auto range = std::make_shared<chunk>(0, 99999);
  // Plan and worker hold the same chunk, which is how a split made here reaches the running
  // transfer.
  RangePlan plan({range});
  FetchResult result;
  // Only tells the loop below when to stop. `result` is a plain object and is read after join,
  // which orders the runner's write before the read.
  std::atomic<bool> finished{false};
  std::thread runner([&] {
    result = makeWorker(server_.Url("/f"), range, true).run();
    finished = true;
  });
  while (range->downloaded.load() < 30000) std::this_thread::sleep_for(5ms);
  // Another connection takes 50000 on; this one must stop before it.
  std::shared_ptr<chunk> upper = plan.SplitAt(range, 50000);
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(upper->start, 50000);
  // The server may not have begun its stall yet when the bytes arrive.
  while (!finished) {
    server_.ReleaseStalls();
    std::this_thread::sleep_for(10ms);
  }
  runner.join();
  EXPECT_EQ(result.outcome, Outcome::Complete);
  EXPECT_EQ(range->downloaded.load(), 50000);
  ASSERT_TRUE(file_->Close().ok());
  // The second half belongs to `upper` now. A single byte written there could overwrite what
  // another connection had stored.
  EXPECT_TRUE(content() == body.substr(0, 50000) + std::string(50000, kUntouched));
}

// A body cut before its declared end is a transfer error; what arrived is
// still written and counted.
TEST_F(WorkerTest, AnswerForAnotherRangeIsNotWritten) {
  // Asked for 1000-4999, the server sends bytes 0-3999 of the file.
  Script wrong = Script::Status(206);
  // 4000 bytes is just the length of the range asked for, 1000 to 4999, so the length cannot give
  // the mistake away. Content-Range is what shows that these bytes belong 1000 further down.
  wrong.body = pattern(4000);
  wrong.Header("Content-Range", "bytes 0-3999/5000");
  server_.Serve("/f", wrong);
  openFile(5000);
  auto range = std::make_shared<chunk>(0, 4999, 1000);
  FetchResult result = makeWorker(server_.Url("/f"), range, true).run();
  EXPECT_EQ(result.outcome, Outcome::Permanent);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "分片请求失败：请求 bytes=1000-4999，服务器返回 bytes 0-3999/5000");
  // The counter keeps its old 1000, so a later run still resumes at the right place.
  EXPECT_EQ(range->downloaded.load(), 1000);
  EXPECT_EQ(content(), std::string(5000, kUntouched));
}

// The ShortBodyEndingCleanly row ends its body by closing the connection, while this one breaks
// off a declared length. Both must give the same result: 3000 bytes arrived, so the last offset
// reached is 2999, and the range can resume from there.
TEST_F(WorkerTest, BodyCutBeforeItsDeclaredEndIsIncomplete) {
  const std::string body = pattern(5000);
  server_.Serve("/f", Script::File(body).Ranges().CutAfter(3000));
  openFile(5000);
  auto range = std::make_shared<chunk>(0, 4999);
  FetchResult result = makeWorker(server_.Url("/f"), range, true).run();
  EXPECT_EQ(result.outcome, Outcome::Transient);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "分片数据不完整：期望到 4999，实际到 2999");
  EXPECT_EQ(range->downloaded.load(), 3000);
  EXPECT_EQ(content().substr(0, 3000), body.substr(0, 3000));
  EXPECT_EQ(content().substr(3000), std::string(2000, kUntouched));
  EXPECT_EQ(conns_.InUse(), 0);
}

TEST_F(WorkerTest, FullBufferIsWrittenWithDefaultSize) {
  // Three full buffers and 17 bytes more, so the last write has to handle a buffer that is not
  // full.
  const std::string body = pattern(3 * kReadBufferSize + 17);
  server_.Serve("/f", Script::File(body).Ranges());
  openFile(body.size());
  auto range = std::make_shared<chunk>(0, static_cast<int64_t>(body.size()) - 1);
  worker w = makeWorker(server_.Url("/f"), range, true);
  // Replaces the 1024 bytes that makeWorker sets.
  w.bufferSize = kReadBufferSize;
  EXPECT_EQ(w.run().outcome, Outcome::Complete);
  EXPECT_EQ(range->downloaded.load(), static_cast<int64_t>(body.size()));
  EXPECT_TRUE(content() == body);
}

// The server answers properly, but the write fails. The counter is also the resume point, so
// counting bytes that never reached the file would leave a hole in it after a resume.
TEST_F(WorkerTest, WriteAfterTheFileWasClosedFailsWithoutCounting) {
  server_.Serve("/f", Script::File(pattern(5000)).Ranges());
  openFile(5000);
  ASSERT_TRUE(file_->Close().ok());
  auto range = std::make_shared<chunk>(0, 4999);
  FetchResult result = makeWorker(server_.Url("/f"), range, true).run();
  EXPECT_EQ(result.outcome, Outcome::Permanent);
  EXPECT_EQ(range->downloaded.load(), 0);
  EXPECT_EQ(conns_.InUse(), 0);
  EXPECT_EQ(content(), std::string(5000, kUntouched));
}

// Covers four places where a run can block: waiting for the response head, for more body, for the
// rate limiter and for a permit. Each must end soon after Cancel with the same outcome and
// message, and with its permit given back.
TEST_F(WorkerTest, CancelEndsEveryWaitPromptly) {
  struct Case {
    const char* name;
    Script script;
    int64_t rateLimit;  // 0: none
    int connPermits;
    int64_t writtenBeforeCancel;  // bytes that arrived, and were written, before the stall
  };
  const std::string body = pattern(5000);
  const Case cases[] = {
      {"StallBeforeTheHead", Script::File(body).Ranges().StallBeforeHead(), 0, 4, 0},
      {"StallInTheBody", Script::File(body).Ranges().StallAfter(1000), 0, 4, 1000},
      {"RateLimiterWait", Script::File(body).Ranges(), 1, 4, 0},
      {"PermitWait", Script::File(body).Ranges(), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Serve("/f", c.script);
    openFile(5000);
    ConnLimiter conns(c.connPermits);
    std::unique_ptr<RateLimiter> limiter = NewRateLimiter(c.rateLimit);
    auto range = std::make_shared<chunk>(0, 4999);
    // The worker gets a copy, and Cancel on this one still reaches it, so copies of a token share
    // their state.
    CancelToken token;
    worker w = makeWorker(server.Url("/f"), range, true, &conns);
    w.token = token;
    w.limiter = limiter.get();

    FetchResult result;
    std::thread runner([&] { result = w.run(); });
    // With no permits the run never gets as far as a request, so waiting for one would fail.
    // PermitWait relies on the sleep below to reach its wait.
    if (c.connPermits > 0) {
      ASSERT_TRUE(server.WaitForRequests(1));
      // Holds its permit for the whole request.
      EXPECT_EQ(conns.InUse(), 1);
    }
    // A request that has arrived does not mean the run is blocked yet. The pause lets it read and
    // write the 1000 bytes of StallInTheBody before the cancel.
    std::this_thread::sleep_for(200ms);
    auto cancelled = std::chrono::steady_clock::now();
    token.Cancel();
    runner.join();
    // A wide limit, so a loaded machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 10s);

    // Stopped is kept apart from Transient, so a cancelled run does not look like one worth a
    // retry.
    EXPECT_EQ(result.outcome, Outcome::Stopped);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message(), "操作已取消");
    // Nothing is written once the token has ended.
    int64_t written = c.writtenBeforeCancel;
    EXPECT_EQ(range->downloaded.load(), written);
    EXPECT_EQ(content(), body.substr(0, written) + std::string(5000 - written, kUntouched));
    EXPECT_EQ(conns.InUse(), 0);
  }
}

}  // namespace
}  // namespace kelto
