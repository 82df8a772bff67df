// The scripted server's own answers, seen through the client: other suites
// build on these behaviours.
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "net/http_client.h"
#include "support/test_bytes.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::Script;
using testing::ScriptedServer;
using Clock = std::chrono::steady_clock;

// One connection of plain socket calls, so that a test sees exactly which
// bytes arrived, where they stopped and whether the connection was reset.
class RawClient {
 public:
  // A failed connect marks the test as failed but lets it run on: gtest's fatal assertions need a
  // function returning void, which a constructor is not.
  explicit RawClient(const ScriptedServer& server) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  }
  ~RawClient() { ::close(fd_); }
  // The destructor closes fd_, so a copy would close the same descriptor a second time.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends "GET /f" with `range` as its Range ("" for none), or another method.
  void Ask(const std::string& range = "", const std::string& method = "GET") {
    // `range` comes without its unit, as in "100-", because "bytes=" is added below. HTTP/1.1
    // keeps the connection open by default, so one client can ask several times in a row.
    std::string request = method + " /f HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!range.empty()) request += "Range: bytes=" + range + "\r\n";
    request += "\r\n";
    // Without MSG_NOSIGNAL, sending on a connection the server has reset could raise SIGPIPE and
    // kill the whole test program. A failed assertion here leaves only Ask, not the test that
    // called it.
    ASSERT_EQ(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  // The next answer's head, up to its blank line; "" when the connection ended first.
  std::string Head() {
    size_t end;
    // One read may bring the head together with part of the body, or only half of the blank line,
    // so the search runs over everything buffered so far. Five seconds without a byte also give
    // "", but then ended() stays false.
    while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(5s)) return "";
    }
    std::string head = buffered_.substr(0, end + 4);
    // Only the head is taken out; body bytes that came with it stay buffered for Body.
    buffered_.erase(0, end + 4);
    return head;
  }
  // Up to `n` body bytes: fewer when the connection ends or nothing comes for `quiet`.
  std::string Body(size_t n, std::chrono::milliseconds quiet = 5s) {
    // `quiet` starts anew with each read, so it limits the gap between two arrivals and not the
    // whole wait. Nothing is read when the buffer already holds `n` bytes.
    while (buffered_.size() < n && fill(quiet)) {
    }
    std::string body = buffered_.substr(0, std::min(n, buffered_.size()));
    // Bytes beyond `n` stay for the next call, as they may belong to the next answer.
    buffered_.erase(0, body.size());
    return body;
  }
  // What has arrived by now, without waiting.
  std::string Arrived() { return Body(SIZE_MAX, 0ms); }
  // Turns true only when a read meets the end. After a Body call that got all the bytes it wanted,
  // a close or reset can still be undiscovered; asking for one more byte brings it out.
  bool ended() const { return ended_; }
  int endError() const { return endError_; }  // errno of the read that found the end; 0 for a clean close

 private:
  // Reads what arrives within `wait`; false when nothing did.
  bool fill(std::chrono::milliseconds wait) {
    // The first end is final: no later read can overwrite endError_.
    if (ended_) return false;
    pollfd p{fd_, POLLIN, 0};
    // Polling first keeps recv from blocking past `wait`. A timeout returns false without setting
    // ended_, which is how a silent connection is told from a closed one.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // recv returns 0 for an orderly close and -1 for an error such as ECONNRESET, so endError_
    // keeps the two apart.
    if (n <= 0) {
      ended_ = true;
      endError_ = n < 0 ? errno : 0;
      return false;
    }
    buffered_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffered_;
  bool ended_ = false;
  int endError_ = 0;
};

// Waits until `count` answers are stalled, so that a release reaches them.
bool waitForStalls(const ScriptedServer& server, size_t count) {
  return server.WaitUntil([count](const std::vector<RecordedRequest>& seen) {
    return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [](const RecordedRequest& r) {
             return r.stalled;
           })) >= count;
  });
}

// Nullopt means that the field is absent, which differs from a field with an empty value. The name
// must match in case as well.
std::optional<std::string> field(const std::string& head, const std::string& name) {
  // The leading line break ties the name to the start of a line, so it cannot match inside another
  // field's name or value.
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return std::nullopt;
  // Skips the line break, the name and the colon with its space: 2 + 11 + 2 = 15 characters for
  // "Retry-After".
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

TEST(ScriptedServerTest, AnswersRangesAndFaultsAsScripted) {
  struct Case {
    Script script;
    std::string method;
    std::string range;  // empty: none sent
    std::string status;
    std::string contentRange;
    std::string body;
  };
  // Each digit equals its own offset, so an expected body shows directly which bytes were sent.
  const std::string file = "0123456789";
  // An end past the file is clipped (4-99 gives 4-9), while a start at the size, 10, gives 416.
  // Without Ranges() the Range header is ignored and the whole file comes. Overrun(2) extends 2-5
  // to 2-7, and Content-Range admits it.
  const Case cases[] = {
      {Script::File(file).Ranges(), "GET", "bytes=2-5", "206 Partial Content", "bytes 2-5/10", "2345"},
      {Script::File(file).Ranges(), "GET", "bytes=7-", "206 Partial Content", "bytes 7-9/10", "789"},
      {Script::File(file).Ranges(), "GET", "bytes=-3", "206 Partial Content", "bytes 7-9/10", "789"},
      {Script::File(file).Ranges(), "GET", "bytes=4-99", "206 Partial Content", "bytes 4-9/10", "456789"},
      {Script::File(file).Ranges(), "GET", "bytes=10-", "416 Range Not Satisfiable", "bytes */10", ""},
      {Script::File(file), "GET", "bytes=2-5", "200 OK", "", file},
      {Script::File(file).Ranges().Overrun(2), "GET", "bytes=2-5", "206 Partial Content", "bytes 2-7/10", "234567"},
      {Script::File(file).RejectHead(), "HEAD", "", "405 Method Not Allowed", "", ""},
      {Script::File(file).RejectHead(), "GET", "", "200 OK", "", file},
      {Script::Status(500).Reason("Oops"), "GET", "", "500 Oops", "", ""},
  };
  ScriptedServer server;
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.range + " -> " + c.status);
    // Serving the path again puts this case's script in place of the last one, so a single server
    // and client do for all cases.
    server.Serve("/f", c.script);
    Result<HttpRequest> request = NewHttpRequest(c.method, server.Url("/f"));
    ASSERT_TRUE(request.ok());
    if (!c.range.empty()) request->headers.Set("Range", c.range);
    Result<std::unique_ptr<HttpResponse>> response = client.Send(*request, CancelToken());
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ((*response)->head().status, c.status);
    EXPECT_EQ((*response)->head().headers.Get("Content-Range"), c.contentRange);
    std::string body;
    char buffer[4096];
    // A read of 0 bytes marks the end of the body; an error fails the test instead of passing for
    // a short body.
    for (;;) {
      Result<size_t> n = (*response)->Read(buffer, sizeof buffer);
      ASSERT_TRUE(n.ok()) << n.error().message();
      if (*n == 0) break;
      body.append(buffer, *n);
    }
    EXPECT_EQ(body, c.body);
  }
  std::vector<testing::RecordedRequest> seen = server.Requests();
  // One record per case also shows that the client repeated no request by itself, not even after
  // the 500.
  ASSERT_EQ(seen.size(), std::size(cases));
  // The header was set as "Range" and is looked up in lower case. Index 7 below is the HEAD case
  // in the table.
  EXPECT_EQ(seen[0].Header("range"), "bytes=2-5");
  EXPECT_EQ(seen[7].method, "HEAD");
}

TEST(ScriptedServerTest, PacesEachConnectionAndTheChosenOneSlower) {
  // At 400000 bytes a second the file takes about half a second, and at least (200000 - 8000) /
  // 400000 = 0.48 by the bound below. At the slow rate it would take five seconds.
  const std::string file = testing::PatternBytes(200000);
  constexpr int64_t kRate = 400000;
  constexpr int64_t kSlowRate = 40000;
  ScriptedServer server;
  server.Serve("/f", Script::File(file).Rate(kRate).SlowConnection(2, kSlowRate));
  RawClient fast(server), slow(server);
  const Clock::time_point start = Clock::now();
  fast.Ask();
  // The slow client asks only after the first request is recorded. This fixes the order in which
  // the server sees them, and so which one is connection 2.
  ASSERT_TRUE(server.WaitForRequests(1));
  slow.Ask();
  ASSERT_NE(fast.Head(), "");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing 200000 bytes of pattern.
  EXPECT_TRUE(fast.Body(file.size()) == file);
  const std::chrono::duration<double> fastTook = Clock::now() - start;
  ASSERT_NE(slow.Head(), "");
  // The count is taken before the clock is read. Any delay between the two only lengthens slowTook
  // and so loosens the upper bound; the other order could fail on bytes that arrived after the
  // time was taken.
  const size_t slowGot = slow.Arrived().size();
  const std::chrono::duration<double> slowTook = Clock::now() - start;

  // Bounds the pace guarantees however loaded the machine: no piece (at
  // most 8000 bytes at 400 kB/s, 1024 at 40 kB/s) goes out ahead of time.
  EXPECT_GE(fastTook.count(), static_cast<double>(file.size() - 8000) / kRate);
  // After half a second, for example, at most 0.5 * 40000 + 1024 = 21024 bytes may have come.
  EXPECT_LE(static_cast<double>(slowGot), slowTook.count() * kSlowRate + 1024);
  std::vector<RecordedRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].bodyConnection, 1);
  EXPECT_EQ(seen[0].bodySent, static_cast<int64_t>(file.size()));
  EXPECT_EQ(seen[1].bodyConnection, 2);
  // Half the file takes about 2.5 seconds at the slow rate, far longer than the fast download that
  // set the pace of this test.
  EXPECT_LE(seen[1].bodySent, static_cast<int64_t>(file.size()) / 2);
}

TEST(ScriptedServerTest, ResetsEachConnectionAfterItsBodyBytesOverAllItsRequests) {
  const std::string file = testing::PatternBytes(1000);
  ScriptedServer server;
  // The limit of 1500 lies between one whole file and two, so the first answer is complete and the
  // second is cut.
  server.Serve("/f", Script::File(file).Ranges().ResetConnectionsAfter(1500));
  // The second round must give the same result as the first, which shows that the count belongs to
  // each connection and not to the script as a whole.
  for (int connection = 1; connection <= 2; ++connection) {
    SCOPED_TRACE(connection);
    RawClient client(server);
    client.Ask();
    ASSERT_NE(client.Head(), "");
    EXPECT_TRUE(client.Body(1000) == file);
    client.Ask("100-");
    ASSERT_NE(client.Head(), "");
    // Asks for the 900 bytes the range promises, so that the read goes on until it meets the
    // reset; asking for just 500 could return before the end was seen.
    EXPECT_TRUE(client.Body(900) == file.substr(100, 500)) << "500 bytes more make 1500 on this connection";
    EXPECT_TRUE(client.ended());
    EXPECT_EQ(client.endError(), ECONNRESET);
  }
  // An answer that ends right on the count arrives whole, and then the
  // connection is reset rather than left for a next request.
  RawClient client(server);
  // 500 bytes here and 1000 from the next request make exactly 1500.
  client.Ask("0-499");
  ASSERT_NE(client.Head(), "");
  EXPECT_TRUE(client.Body(500) == file.substr(0, 500));
  client.Ask();
  ASSERT_NE(client.Head(), "");
  EXPECT_TRUE(client.Body(1000) == file);
  // The call before was satisfied by its 1000 bytes and may not have noticed the end; this one has
  // to read again and finds the reset.
  EXPECT_EQ(client.Body(1), "");
  EXPECT_EQ(client.endError(), ECONNRESET);

  std::vector<RecordedRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 6u);
  // Records 0 and 1 come from the first connection, 2 and 3 from the second, 4 and 5 from the one
  // that ended on the count. `reset` marks an answer that was cut short.
  for (size_t i = 0; i < 4; i += 2) {
    EXPECT_EQ(seen[i].status, 200);
    EXPECT_EQ(seen[i].bodyFirst, 0);
    EXPECT_EQ(seen[i].bodySent, 1000);
    EXPECT_FALSE(seen[i].reset);
    EXPECT_EQ(seen[i + 1].status, 206);
    EXPECT_EQ(seen[i + 1].bodyFirst, 100);
    EXPECT_EQ(seen[i + 1].bodySent, 500);
    EXPECT_TRUE(seen[i + 1].reset);
  }
  EXPECT_EQ(seen[5].bodySent, 1000);
  EXPECT_FALSE(seen[5].reset) << "the answer itself was whole";
}

TEST(ScriptedServerTest, SilentConnectionKeepsItsSocketOpenUntilReleased) {
  const std::string file = testing::PatternBytes(100000);
  ScriptedServer server;
  server.Serve("/f", Script::File(file).Ranges().SilentConnection(2, 30000));
  RawClient other(server), silent(server);
  // The other client is served first, which makes `silent` the second connection, the one the
  // script picks.
  other.Ask();
  ASSERT_TRUE(server.WaitForRequests(1));
  ASSERT_NE(other.Head(), "");
  EXPECT_TRUE(other.Body(file.size()) == file) << "only the second connection goes silent";

  // Uses up 20000 of the 30000 bytes, so the silence falls in the middle of the next answer and
  // shows that the count runs across requests.
  silent.Ask("0-19999");
  ASSERT_NE(silent.Head(), "");
  EXPECT_TRUE(silent.Body(20000) == file.substr(0, 20000));
  silent.Ask("20000-");
  ASSERT_NE(silent.Head(), "");
  // Silence is expected here, so 300 ms replaces the usual five seconds. The bytes that still come
  // are 20000 to 29999.
  EXPECT_TRUE(silent.Body(80000, 300ms) == file.substr(20000, 10000)) << "silent after 30000 bytes on the connection";
  EXPECT_FALSE(silent.ended());

  ASSERT_TRUE(waitForStalls(server, 1));
  server.ReleaseStalls();
  // The same answer resumes where it stopped: of its 80000 bytes, 70000 are left.
  EXPECT_TRUE(silent.Body(70000) == file.substr(30000));
  silent.Ask("0-");
  ASSERT_NE(silent.Head(), "");
  EXPECT_TRUE(silent.Body(file.size()) == file) << "a connection goes silent once";

  std::vector<RecordedRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 4u);
  // In order: the other client's whole file, then the silent client's first part, its stalled
  // answer and its last whole file.
  const bool stalled[] = {false, false, true, false};
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].stalled, stalled[i]) << i;
  // Bytes sent after the release count for the same answer: 10000 + 70000.
  EXPECT_EQ(seen[2].bodySent, 80000);
}

TEST(ScriptedServerTest, RefusesRequestsBeyondTheCapAndKeepsTheConnection) {
  struct Case {
    int status;
    std::string retryAfter;
    std::string statusLine;
  };
  const Case cases[] = {
      {503, "", "HTTP/1.1 503 Service Unavailable"},
      {429, "Wed, 21 Oct 2015 07:28:00 GMT", "HTTP/1.1 429 Too Many Requests"},
  };
  const std::string file = testing::PatternBytes(10000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A fresh server for each case starts with no recorded requests and no places taken, which the
    // indexes below rely on.
    ScriptedServer server;
    // Requests from byte 0 stall, so that two of them hold both places.
    server.Serve("/f", Script::File(file).Ranges().StallAfter(100).FaultOnlyFrom(0).MaxConcurrentRequests(
                           2, c.status, c.retryAfter));
    RawClient first(server), second(server), third(server);
    first.Ask("0-");
    second.Ask("0-");
    // Reading the head and the first 100 bytes of both answers proves that both are under way. If
    // the third client asked earlier, it might get a free place instead of a refusal.
    ASSERT_NE(first.Head(), "");
    ASSERT_NE(second.Head(), "");
    EXPECT_TRUE(first.Body(100) == file.substr(0, 100));
    EXPECT_TRUE(second.Body(100) == file.substr(0, 100));

    // Starts at byte 5 because the stall applies only to requests from byte 0; the same request
    // can then run through when it is repeated.
    third.Ask("5-");
    std::string refused = third.Head();
    EXPECT_EQ(refused.substr(0, refused.find("\r\n")), c.statusLine);
    // With no value scripted, the header has to be absent, not merely empty.
    EXPECT_EQ(field(refused, "Retry-After"), c.retryAfter.empty() ? std::nullopt : std::optional(c.retryAfter));
    // Takes the refusal's own body out of the buffer, so that the next Head() begins at a status
    // line.
    third.Body(std::stoul(field(refused, "Content-Length").value_or("0")));

    ASSERT_TRUE(waitForStalls(server, 2));
    server.ReleaseStalls();
    // Both held answers are read to their end, 10000 - 100 = 9900 bytes each, before the third
    // client asks again and needs a place under the cap.
    EXPECT_TRUE(first.Body(9900) == file.substr(100));
    EXPECT_TRUE(second.Body(9900) == file.substr(100));
    third.Ask("5-");
    EXPECT_NE(third.Head().find("206 Partial Content"), std::string::npos) << "served on the same connection";
    EXPECT_TRUE(third.Body(9995) == file.substr(5));

    std::vector<RecordedRequest> seen = server.Requests();
    // Two stalled answers, one refusal and its repeat.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].status, c.status);
    // No byte of the file went out with the refusal, hence -1 for the first one and 0 for the
    // count.
    EXPECT_EQ(seen[2].bodyFirst, -1);
    EXPECT_EQ(seen[2].bodySent, 0);
    EXPECT_EQ(seen[3].status, 206);
    EXPECT_EQ(seen[3].connection, seen[2].connection);
  }
}

TEST(ScriptedServerTest, RefusesTheFirstRequestFromEachByte) {
  const std::string file = "0123456789";
  ScriptedServer server;
  server.Serve("/f", Script::File(file).Ranges().RefuseFirstTryOfEachRange());
  struct Step {
    std::string method;
    std::string range;
    std::string statusLine;
    std::string body;
  };
  // What counts is the first byte, not the whole range. After "0-4" was refused once, the request
  // without a range and "0-9" are both served, since they too start at 0. The refusal of GET "5-"
  // likewise clears the way for HEAD "5-".
  const Step steps[] = {
      {"GET", "0-4", "HTTP/1.1 503 Service Unavailable", "503 Service Unavailable\n"},
      {"GET", "0-4", "HTTP/1.1 206 Partial Content", "01234"},
      {"GET", "5-", "HTTP/1.1 503 Service Unavailable", "503 Service Unavailable\n"},
      {"HEAD", "5-", "HTTP/1.1 206 Partial Content", ""},
      {"GET", "", "HTTP/1.1 200 OK", file},
      {"GET", "5-", "HTTP/1.1 206 Partial Content", "56789"},
      {"GET", "0-9", "HTTP/1.1 206 Partial Content", file},
  };
  RawClient client(server);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.method + " " + step.range);
    client.Ask(step.range, step.method);
    std::string head = client.Head();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), step.statusLine);
    bool refused = step.statusLine.find("503") != std::string::npos;
    EXPECT_EQ(field(head, "Retry-After"), refused ? std::optional<std::string>("1") : std::nullopt);
    // A HEAD answer may state a Content-Length but carries no body, so waiting for that many bytes
    // would only run into the timeout.
    size_t length = step.method == "HEAD" ? 0 : std::stoul(field(head, "Content-Length").value_or("0"));
    EXPECT_EQ(client.Body(length), step.body);
  }
  // Refusals must leave the connection open: all seven steps share one.
  EXPECT_EQ(server.ConnectionCount(), 1);
}

// Fetches `range` of /f with `ifRange` ("" for none) through the client:
// the status code, the answer's ETag and the body.
struct Fetched {
  // Stays 0 when the request could not be built or sent, which no expected status equals.
  int status = 0;
  std::string etag;
  std::string body;
};
// Unlike RawClient::Ask, this takes the full header value, "bytes=2-5".
Fetched fetch(HttpClient& client, const ScriptedServer& server, const std::string& range, const std::string& ifRange) {
  Fetched out;
  Result<HttpRequest> request = NewHttpRequest("GET", server.Url("/f"));
  if (!request.ok()) return out;
  if (!range.empty()) request->headers.Set("Range", range);
  if (!ifRange.empty()) request->headers.Set("If-Range", ifRange);
  Result<std::unique_ptr<HttpResponse>> response = client.Send(*request, CancelToken());
  if (!response.ok()) return out;
  out.status = (*response)->head().statusCode;
  out.etag = (*response)->head().headers.Get("ETag");
  char buffer[4096];
  for (;;) {
    Result<size_t> n = (*response)->Read(buffer, sizeof buffer);
    // A read error ends the body just as its proper end does, so callers notice a broken transfer
    // only by comparing the body.
    if (!n.ok() || *n == 0) break;
    out.body.append(buffer, *n);
  }
  return out;
}

TEST(ScriptedServerTest, IfRangeGivesThePartOnlyForTheCurrentVersion) {
  const std::string file = "0123456789";
  const char* date = "Tue, 01 Oct 2024 10:00:00 GMT";
  struct Case {
    const char* name;
    Script script;
    std::string ifRange;
    int status;
  };
  // A match gives the part with 206; anything else gives the whole file with 200. The weak tag
  // fails although both texts are equal, because If-Range calls for a strong comparison. A tag
  // sent to a file that has none cannot match either.
  const Case cases[] = {
      {"no condition", Script::File(file).Ranges().ETag("\"v1\""), "", 206},
      {"same strong tag", Script::File(file).Ranges().ETag("\"v1\""), "\"v1\"", 206},
      {"other tag", Script::File(file).Ranges().ETag("\"v2\""), "\"v1\"", 200},
      {"weak tag never matches", Script::File(file).Ranges().ETag("W/\"v1\""), "W/\"v1\"", 200},
      {"same date", Script::File(file).Ranges().LastModified(date), date, 206},
      {"other date", Script::File(file).Ranges().LastModified(date), "Wed, 02 Oct 2024 10:00:00 GMT", 200},
      {"tag without validators", Script::File(file).Ranges(), "\"v1\"", 200},
  };
  ScriptedServer server;
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Serve("/f", c.script);
    Fetched got = fetch(client, server, "bytes=2-5", c.ifRange);
    EXPECT_EQ(got.status, c.status);
    // The body is checked along with the status, so a 200 that carried only the part would fail.
    EXPECT_EQ(got.body, c.status == 206 ? "2345" : file);
  }
}

TEST(ScriptedServerTest, ReplacesTheFileOnceItsBytesWereSent) {
  const std::string v1 = "0123456789";
  const std::string v2 = "abcdefghij";
  ScriptedServer server;
  // The threshold of 6 falls inside the second answer: the first sends 5 bytes, the second brings
  // the total to 10. This tests that the version is settled when an answer starts and does not
  // change midway.
  server.Serve("/f", Script::File(v1).Ranges().ETag("\"v1\"").ReplaceAfter(6, Script::File(v2).Ranges().ETag("\"v2\"")));
  HttpClient client;
  Fetched first = fetch(client, server, "bytes=0-4", "");
  EXPECT_EQ(first.body, "01234");
  // Five bytes sent of six: still the old version, which this answer ends with.
  Fetched second = fetch(client, server, "bytes=5-9", "\"v1\"");
  EXPECT_EQ(second.status, 206);
  EXPECT_EQ(second.body, "56789");
  // Past the count: the new version, whose tag no longer matches the old one.
  Fetched changed = fetch(client, server, "bytes=5-9", "\"v1\"");
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.etag, "\"v2\"");
  EXPECT_EQ(changed.body, v2);
  // With the new tag the condition holds again, and the five bytes are the part from v2; a failed
  // match would have brought all ten.
  EXPECT_EQ(fetch(client, server, "bytes=5-9", "\"v2\"").body, "fghij");
}

}  // namespace
}  // namespace kelto
