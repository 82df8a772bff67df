#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "base/log.h"
#include "net/url.h"
#include "net/url_text.h"
#include "support/nginx_fixture.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto {
namespace {

using testing::NginxServer;
using testing::RecordedRequest;
using testing::Script;
using testing::ScriptedServer;
using namespace std::chrono_literals;

constexpr size_t kBufferSize = 256 * 1024;
// Generous bound for "it ended"; never a speed claim.
constexpr auto kPrompt = 5s;

std::string randomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

HttpClientOptions withTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds tls,
                               std::chrono::milliseconds head) {
  HttpClientOptions options;
  options.connectTimeout = connect;
  options.tlsHandshakeTimeout = tls;
  options.responseHeaderTimeout = head;
  return options;
}

HttpRequest request(std::string url, std::string method = "GET") {
  Result<HttpRequest> r = NewHttpRequest(std::move(method), std::move(url));
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? r.value() : HttpRequest{};
}

Result<std::string> readAll(HttpResponse& response, size_t bufferSize = kBufferSize) {
  std::string body;
  std::vector<char> buffer(bufferSize);
  for (;;) {
    Result<size_t> n = response.Read(buffer.data(), buffer.size());
    if (!n) return n.error();
    if (*n == 0) return body;
    EXPECT_LE(*n, bufferSize);
    body.append(buffer.data(), *n);
  }
}

// Sends a request and reads its whole body.
Result<std::string> fetch(HttpClient& client, const HttpRequest& req, const CancelToken& token = CancelToken()) {
  Result<std::unique_ptr<HttpResponse>> response = client.Send(req, token);
  if (!response) return response.error();
  return readAll(**response);
}

// Collects the process log's lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    SetLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { SetLogSink(nullptr); }

  // The first line that holds `part`, or "".
  std::string Find(std::string_view part) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& line : lines_) {
      if (line.find(part) != std::string::npos) return line;
    }
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Clears the proxy variables for a test and puts them back afterwards.
class ProxyEnvironmentGuard {
 public:
  ProxyEnvironmentGuard() {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~ProxyEnvironmentGuard() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* kNames[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                                           "https_proxy", "NO_PROXY", "no_proxy"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  ProxyEnvironmentGuard proxies_;
  ScriptedServer server_;
  HttpClient client_;
};

TEST_F(HttpClientTest, StatusTextIsTheStatusLineAsWritten) {
  struct Case {
    Script script;
    int code;
    std::string status;
  };
  const Case cases[] = {
      {Script::Status(404), 404, "404 Not Found"},
      {Script::Status(503, "Try Later"), 503, "503 Try Later"},
      {Script::Status(200, "Fine Thanks"), 200, "200 Fine Thanks"},
  };
  for (const Case& c : cases) {
    server_.Serve("/s", c.script);
    Result<std::unique_ptr<HttpResponse>> response = client_.Send(request(server_.Url("/s")), CancelToken());
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ((*response)->head().statusCode, c.code);
    EXPECT_EQ((*response)->head().status, c.status);
  }
}

TEST_F(HttpClientTest, RedirectsGiveTheFinalAnswersHeadAndAddress) {
  server_.Serve("/start", Script::Redirect("/middle", 302).Header("X-Hop", "first"));
  server_.Serve("/middle", Script::Redirect(server_.Url("/final"), 301)
                               .Header("X-Hop", "middle")
                               .Header("Content-MD5", "not the final one"));
  server_.Serve("/final", Script::File("payload").Header("X-Final", "yes"));

  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    Result<std::unique_ptr<HttpResponse>> response =
        client_.Send(request(server_.Url("/start"), method), CancelToken());
    ASSERT_TRUE(response.ok()) << response.error().message();
    const ResponseHead& head = (*response)->head();
    EXPECT_EQ(head.status, "200 OK");
    EXPECT_EQ(head.headers.Get("X-Final"), "yes");
    EXPECT_EQ(head.headers.Find("X-Hop"), nullptr);
    EXPECT_EQ(head.headers.Find("Content-MD5"), nullptr);
    EXPECT_EQ(head.headers.Find("Location"), nullptr);
    EXPECT_EQ(head.contentLength, 7);
    EXPECT_EQ(head.finalUrl, server_.Url("/final"));
    Result<std::string> body = readAll(**response);
    ASSERT_TRUE(body.ok()) << body.error().message();
    EXPECT_EQ(*body, std::string(method) == "GET" ? "payload" : "");
  }
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  for (int i = 0; i < 11; ++i) {
    server_.Serve("/r" + std::to_string(i), Script::Redirect("/r" + std::to_string(i + 1)));
  }
  server_.Serve("/r11", Script::File("end"));
  server_.Serve("/loop", Script::Redirect("/loop"));

  Result<std::string> tenHops = fetch(client_, request(server_.Url("/r1")));
  ASSERT_TRUE(tenHops.ok()) << tenHops.error().message();
  EXPECT_EQ(*tenHops, "end");

  for (const char* start : {"/r0", "/loop"}) {
    Result<std::unique_ptr<HttpResponse>> response = client_.Send(request(server_.Url(start)), CancelToken());
    ASSERT_FALSE(response.ok()) << start;
    EXPECT_EQ(response.error().kind(), ErrorKind::TooManyRedirects) << response.error().message();
  }
}

TEST_F(HttpClientTest, BodyArrivesIntactWhateverTheReadSize) {
  struct Case {
    size_t bodySize;
    size_t bufferSize;
    Script::Framing framing;
  };
  const Case cases[] = {
      {3 * 1024 * 1024 + 17, kBufferSize, Script::Framing::ContentLength},
      {3 * 1024 * 1024, 4000, Script::Framing::ContentLength},
      {1024 * 1024 + 3, kBufferSize, Script::Framing::Chunked},
      {1024 * 1024, kBufferSize, Script::Framing::UntilClose},
      {70 * 1024, 1, Script::Framing::ContentLength},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bodySize << " bytes read " << c.bufferSize << " at a time");
    std::string data = randomBytes(c.bodySize, seed++);
    Script script = Script::File(data);
    script.framing = c.framing;
    server_.Serve("/file", script);
    Result<std::unique_ptr<HttpResponse>> response = client_.Send(request(server_.Url("/file")), CancelToken());
    ASSERT_TRUE(response.ok()) << response.error().message();
    Result<std::string> body = readAll(**response, c.bufferSize);
    ASSERT_TRUE(body.ok()) << body.error().message();
    EXPECT_TRUE(*body == data) << "body differs; got " << body->size() << " bytes";
    Result<size_t> again = (*response)->Read(std::vector<char>(16).data(), 16);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, 0u) << "end of body is sticky";
  }
}

TEST_F(HttpClientTest, DeclaredLengthIsMinusOneWhenTheAnswerHasNone) {
  struct Case {
    Script script;
    int64_t want;
  };
  const Case cases[] = {
      {Script::File("hello"), 5},
      {Script::File("hello").Chunked(), -1},
      {Script::File("hello").UntilClose(), -1},
  };
  for (const Case& c : cases) {
    server_.Serve("/f", c.script);
    Result<std::unique_ptr<HttpResponse>> response = client_.Send(request(server_.Url("/f")), CancelToken());
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ((*response)->head().contentLength, c.want);
    Result<std::string> body = readAll(**response);
    ASSERT_TRUE(body.ok()) << body.error().message();
    EXPECT_EQ(*body, "hello");
  }
}

TEST_F(HttpClientTest, HeadGivesTheLengthAndNoBody) {
  server_.Serve("/f", Script::File(std::string(12345, 'x')).Header("Accept-Ranges", "bytes"));
  Result<std::unique_ptr<HttpResponse>> response = client_.Send(request(server_.Url("/f"), "HEAD"), CancelToken());
  ASSERT_TRUE(response.ok()) << response.error().message();
  EXPECT_EQ((*response)->head().statusCode, 200);
  EXPECT_EQ((*response)->head().contentLength, 12345);
  EXPECT_EQ((*response)->head().headers.Get("Accept-Ranges"), "bytes");
  Result<std::string> body = readAll(**response);
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, "");
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].method, "HEAD");
}

TEST_F(HttpClientTest, SendsExactlyTheHeadersItIsGiven) {
  server_.Serve("/f", Script::File("0123456789").Ranges());
  const std::string agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) KeltoDownloader/1.0";

  HttpRequest worker = request(server_.Url("/f"));
  worker.headers.Set("User-Agent", "replaced");
  worker.headers.Set("User-Agent", agent);
  worker.headers.Set("Accept-Encoding", "identity");
  worker.headers.Set("Range", "bytes=2-5");
  Result<std::string> part = fetch(client_, worker);
  ASSERT_TRUE(part.ok()) << part.error().message();
  EXPECT_EQ(*part, "2345");

  HttpRequest probe = request(server_.Url("/f"), "HEAD");
  probe.headers.Set("Accept", "*/*");
  ASSERT_TRUE(fetch(client_, probe).ok());

  HttpRequest bare = request(server_.Url("/f"));
  ASSERT_TRUE(fetch(client_, bare).ok());

  std::vector<RecordedRequest> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Header("User-Agent"), agent);
  EXPECT_EQ(seen[0].HeaderCount("User-Agent"), 1u);
  EXPECT_EQ(seen[0].Header("Accept-Encoding"), "identity");
  EXPECT_EQ(seen[0].Header("Range"), "bytes=2-5");
  EXPECT_EQ(seen[0].HeaderCount("Accept"), 0u) << "no Accept unless asked for";
  EXPECT_EQ(seen[1].Header("Accept"), "*/*");
  EXPECT_EQ(seen[1].HeaderCount("Accept"), 1u);
  for (const RecordedRequest& r : seen) {
    EXPECT_EQ(r.target, "/f");
    EXPECT_EQ(r.Header("Host"), server_.HostPort());
  }
  // Nothing of the client's own: no compression offer, no agent, no Accept.
  EXPECT_EQ(seen[2].HeaderCount("Accept-Encoding"), 0u);
  EXPECT_EQ(seen[2].HeaderCount("User-Agent"), 0u);
  EXPECT_EQ(seen[2].HeaderCount("Accept"), 0u);
}

TEST_F(HttpClientTest, BodyIsPassedOnAsStoredEvenWhenMarkedCompressed) {
  // Not valid gzip: a client that decoded it would fail or change it.
  server_.Serve("/f", Script::File("plain bytes").Header("Content-Encoding", "gzip"));
  Result<std::string> body = fetch(client_, request(server_.Url("/f")));
  ASSERT_TRUE(body.ok()) << body.error().message();
  EXPECT_EQ(*body, "plain bytes");
}

TEST_F(HttpClientTest, SequentialRequestsReuseOneConnection) {
  server_.Serve("/f", Script::File(randomBytes(300000, 7)).Ranges());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fetch(client_, request(server_.Url("/f"))).ok());
  // A probe's one-byte answer closed unread leaves the connection usable.
  HttpRequest probe = request(server_.Url("/f"));
  probe.headers.Set("Range", "bytes=0-0");
  Result<std::unique_ptr<HttpResponse>> answer = client_.Send(probe, CancelToken());
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ((*answer)->head().statusCode, 206);
  answer->reset();
  ASSERT_TRUE(fetch(client_, request(server_.Url("/f"), "HEAD")).ok());
  ASSERT_TRUE(fetch(client_, request(server_.Url("/f"))).ok());

  EXPECT_EQ(server_.RequestCount(), 7u);
  EXPECT_EQ(server_.ConnectionCount(), 1);
  for (const RecordedRequest& r : server_.Requests()) EXPECT_EQ(r.connection, 1) << r.method << " " << r.Header("Range").value_or("");
}

TEST_F(HttpClientTest, ClosingMidBodyEndsTheTransfer) {
  server_.Serve("/big", Script::File(randomBytes(8 * 1024 * 1024, 3)));
  server_.Serve("/small", Script::File("ok"));
  Result<std::unique_ptr<HttpResponse>> response = client_.Send(request(server_.Url("/big")), CancelToken());
  ASSERT_TRUE(response.ok()) << response.error().message();
  std::vector<char> buffer(1000);
  ASSERT_TRUE((*response)->Read(buffer.data(), buffer.size()).ok());
  (*response)->Close();
  Result<size_t> after = (*response)->Read(buffer.data(), buffer.size());
  EXPECT_FALSE(after.ok());
  Result<std::string> next = fetch(client_, request(server_.Url("/small")));
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(*next, "ok");
}

TEST_F(HttpClientTest, CancelEndsAStalledBodyPromptly) {
  server_.Serve("/stall", Script::File(randomBytes(100000, 5)).StallAfter(1000));
  CancelToken token;
  Result<std::unique_ptr<HttpResponse>> response = client_.Send(request(server_.Url("/stall")), token);
  ASSERT_TRUE(response.ok()) << response.error().message();
  std::vector<char> buffer(kBufferSize);
  Result<size_t> first = (*response)->Read(buffer.data(), buffer.size());
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(*first, 1000u) << "bytes that arrived are handed over without waiting for a full buffer";

  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    token.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Result<size_t> stalled = (*response)->Read(buffer.data(), buffer.size());
  auto elapsed = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error(), token.Err());
  EXPECT_LT(elapsed, kPrompt);
}

TEST_F(HttpClientTest, ShortRequestIsAnsweredWhileSixtyFourTransfersHoldTheHost) {
  // The engine's 64 connection permits can all be held by range transfers to
  // one server; a probe of a new link to that server must still get through.
  server_.Serve("/busy", Script::File(randomBytes(100000, 9)).StallAfter(1000));
  server_.Serve("/f", Script::File("probe me").Ranges());
  std::vector<std::unique_ptr<HttpResponse>> transfers;
  for (int i = 0; i < 64; ++i) {
    Result<std::unique_ptr<HttpResponse>> busy = client_.Send(request(server_.Url("/busy")), CancelToken());
    ASSERT_TRUE(busy.ok()) << busy.error().message();
    transfers.push_back(std::move(*busy));
  }
  ASSERT_EQ(server_.ConnectionCount(), 64);

  // Far below the probe's own 30 s, far above a prompt answer.
  CancelToken deadline = CancelToken::WithTimeout(10s);
  Result<std::unique_ptr<HttpResponse>> head = client_.Send(request(server_.Url("/f"), "HEAD"), deadline);
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ((*head)->head().contentLength, 8);
  for (auto& transfer : transfers) transfer->Close();
}

// A request waiting for a connection (the host has all it may have) is not
// on the wire yet: its hook comes when it goes out, and its time from being
// sent starts only then.
TEST_F(HttpClientTest, ARequestWaitingForAConnectionIsSentAndTimedOnlyOnceItGetsOne) {
  server_.Serve("/busy", Script::File(randomBytes(100000, 9)).StallAfter(1000));
  server_.Serve("/f", Script::File("probe me").Ranges());
  std::vector<std::unique_ptr<HttpResponse>> transfers;
  for (int i = 0; i < 80; ++i) {  // the client's connections per host
    Result<std::unique_ptr<HttpResponse>> busy = client_.Send(request(server_.Url("/busy")), CancelToken());
    ASSERT_TRUE(busy.ok()) << busy.error().message();
    transfers.push_back(std::move(*busy));
  }
  std::atomic<int> sent{0};
  HttpRequest head = request(server_.Url("/f"), "HEAD");
  head.onSent = [&sent] { ++sent; };
  head.sentTimeout = 300ms;
  Result<std::unique_ptr<HttpResponse>> answer = Error("not sent");
  std::thread waiting([&] { answer = client_.Send(head, CancelToken::WithTimeout(20s)); });
  // Longer than its time from being sent: it waits unsent all along.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(sent.load(), 0);
  EXPECT_EQ(server_.RequestCount(), 80u);
  transfers.back()->Close();
  waiting.join();
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ((*answer)->head().contentLength, 8);
  EXPECT_EQ(sent.load(), 1);
  for (auto& transfer : transfers) transfer->Close();

  // Once sent, an answer that never comes ends at that time.
  server_.Serve("/stall", Script::File("x").StallBeforeHead());
  HttpRequest stalled = request(server_.Url("/stall"), "HEAD");
  stalled.sentTimeout = 300ms;
  Result<std::unique_ptr<HttpResponse>> late = client_.Send(stalled, CancelToken::WithTimeout(20s));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "操作超时");
  server_.ReleaseStalls();
}

TEST_F(HttpClientTest, CancelWhileWaitingForTheHeadEndsSend) {
  server_.Serve("/stall", Script::File("never").StallBeforeHead());
  CancelToken token;
  std::thread canceller([&] {
    server_.WaitForRequests(1);
    token.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Result<std::unique_ptr<HttpResponse>> response = client_.Send(request(server_.Url("/stall")), token);
  auto elapsed = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), token.Err());
  EXPECT_EQ(response.error().message(), "操作已取消");
  EXPECT_LT(elapsed, kPrompt);
}

TEST_F(HttpClientTest, DeadlineEndsAStalledRequest) {
  server_.Serve("/head", Script::File("x").StallBeforeHead());
  server_.Serve("/body", Script::File(randomBytes(50000, 9)).StallAfter(10));
  for (const char* path : {"/head", "/body"}) {
    SCOPED_TRACE(path);
    CancelToken token = CancelToken::WithTimeout(300ms);
    auto start = std::chrono::steady_clock::now();
    Result<std::string> body = fetch(client_, request(server_.Url(path)), token);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().message(), "操作超时");
    EXPECT_LT(elapsed, kPrompt);
  }
}

TEST_F(HttpClientTest, EndedTokenSendsNothing) {
  server_.Serve("/f", Script::File("x"));
  CancelToken token;
  token.Cancel();
  Result<std::unique_ptr<HttpResponse>> response = client_.Send(request(server_.Url("/f")), token);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), token.Err());
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// The transfer's failures as real servers cause them: the user reads the
// cause in Chinese, the log keeps the method, the link and libcurl's words.
TEST_F(HttpClientTest, TransferFailuresNameTheirCause) {
  int closedPort;
  {
    ScriptedServer gone;
    closedPort = gone.port();
  }
  ScriptedServer proxy;
  proxy.Serve("10.255.255.1:443", Script::Status(407));
  server_.Serve("/reset", Script::File("x").ResetConnection());
  server_.Serve("/reset-mid-body", Script::File(std::string(100000, 'r')).ResetAfter(5000));
  server_.Serve("/cut", Script::File(std::string(100000, 'c')).CutAfter(5000));
  server_.Serve("/loop", Script::Redirect("/loop"));
  server_.Serve("/to-ftp", Script::Redirect("ftp://127.0.0.1/f"));

  struct Case {
    std::string url;
    const char* method;
    std::string text;
    ErrorKind kind;
    std::string logged;  // part of libcurl's wording in the log line
    std::string httpsProxy = "";
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/f.bin", "HEAD", "服务器拒绝连接",
       ErrorKind::CannotConnect, "Couldn't connect to server"},
      {"http://nonexistent.invalid/f.bin", "GET", "找不到服务器（域名无法解析）", ErrorKind::HostNotFound,
       "nonexistent.invalid"},
      {server_.Url("/reset"), "GET", "服务器未作应答就断开了连接", ErrorKind::ConnectionLost, "Empty reply"},
      {server_.Url("/reset-mid-body"), "GET", "连接被服务器重置", ErrorKind::ConnectionLost,
       "Connection reset by peer"},
      {server_.Url("/cut"), "GET", "服务器提前关闭了连接，数据不完整", ErrorKind::ConnectionLost,
       "95000 bytes remaining"},
      {server_.Url("/loop"), "GET", "重定向次数过多", ErrorKind::TooManyRedirects, "Maximum (10) redirects"},
      {server_.Url("/to-ftp"), "GET", "不支持的协议（只支持 HTTP 与 HTTPS）", ErrorKind::BadAnswer, "ftp"},
      {"https://10.255.255.1/f.bin", "GET", "代理服务器拒绝连接（HTTP 407 需要代理身份验证）",
       ErrorKind::CannotConnect, "CONNECT", proxy.Url("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ProxyEnvironmentGuard env;
    if (!c.httpsProxy.empty()) env.Set("HTTPS_PROXY", c.httpsProxy);
    LogCapture log;
    Result<std::string> r = fetch(client_, request(c.url, c.method));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(r.error().kind(), c.kind);
    std::string line = log.Find("请求失败 " + MethodTitle(c.method) + " \"" + c.url + "\": ");
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
  }
}

TEST_F(HttpClientTest, ErrorsNeverShowTheLinksPassword) {
  // Nothing listens on port 1.
  LogCapture log;
  Result<std::string> r = fetch(client_, request("http://user:secret@127.0.0.1:1/f"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().find("secret"), std::string::npos) << r.error().message();
  std::string line = log.Find("Get \"http://user:***@127.0.0.1:1/f\": ");
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(HttpClientTest, LinksThatCannotBeParsedFailBeforeSending) {
  for (const char* link : {"", "no scheme here", "ftp://example.com/f", "http://", "http://exa mple.com/f",
                           "http://example.com:99999/f"}) {
    SCOPED_TRACE(link);
    EXPECT_FALSE(NewHttpRequest("GET", link).ok());
    HttpRequest raw{"GET", link, {}, {}};
    Result<std::unique_ptr<HttpResponse>> response = client_.Send(raw, CancelToken());
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message().rfind("Get \"", 0), 0u) << response.error().message();
  }
  EXPECT_FALSE(NewHttpRequest("POST", server_.Url("/f")).ok());
}

TEST_F(HttpClientTest, BlanksAndNonAsciiInThePathAreEscaped) {
  server_.Serve("/a b/报告.pdf", Script::File("x"));
  Result<std::string> r = fetch(client_, request(server_.Url("/a b/报告.pdf")));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].target, "/a%20b/%E6%8A%A5%E5%91%8A.pdf");
}

// The engine reads a link with ParseURL; the request must go to that host
// and path, with that password.
TEST_F(HttpClientTest, RequestAsksForTheLinkAsParsed) {
  std::string hostPort = server_.HostPort();
  std::string port = hostPort.substr(hostPort.find(':') + 1);
  const std::string links[] = {
      server_.Url("/a/../b/f.zip"),
      server_.Url("/a/./c/%2E/f.zip?x=1#top"),
      server_.Url("/a b/报告.pdf?q=x y"),
      "http:/" + hostPort + "/one-slash",
      "HTTP://127.1:" + port + "/short-address",
      "http://127.0.0.1:0" + port + "/padded-port",
      "http://user:p@ss@" + hostPort + "/at-in-password",
  };
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    Result<URL> parsed = ParseURL(link);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    size_t before = server_.RequestCount();
    (void)fetch(client_, request(link));  // unknown paths are answered 404
    ASSERT_EQ(server_.RequestCount(), before + 1);
    RecordedRequest seen = server_.Requests().back();
    EXPECT_EQ(seen.target, parsed->rawPath + (parsed->rawQuery.empty() ? "" : "?" + parsed->rawQuery));
    EXPECT_EQ(seen.Header("Host").value_or(""), parsed->host);
    if (parsed->hasPassword) {
      EXPECT_EQ(parsed->password, "p@ss");
      EXPECT_EQ(seen.Header("Authorization").value_or(""), "Basic dXNlcjpwQHNz");  // user:p@ss
    }
  }
}

TEST(HttpClientTimeoutTest, AnswerHeadThatNeverComesTimesOut) {
  ProxyEnvironmentGuard proxies;
  ScriptedServer server;
  server.Serve("/slow", Script::File("x").StallBeforeHead());
  // The wait starts again for each hop of a redirect.
  server.Serve("/hop", Script::Redirect("/slow"));
  HttpClient client(withTimeouts(30s, 15s, 300ms));
  for (const char* path : {"/slow", "/hop"}) {
    auto start = std::chrono::steady_clock::now();
    Result<std::unique_ptr<HttpResponse>> response = client.Send(request(server.Url(path)), CancelToken());
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPrompt);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message(), "等待服务器应答超时");
    EXPECT_EQ(response.error().kind(), ErrorKind::TimedOut);
  }
}

TEST(HttpClientTimeoutTest, StalledTlsHandshakeTimesOut) {
  ProxyEnvironmentGuard proxies;
  // A plain HTTP server never answers a TLS hello: it waits for a blank line.
  ScriptedServer server;
  HttpClient client(withTimeouts(30s, 300ms, 30s));
  const std::string url = "https://" + server.HostPort() + "/f";
  auto start = std::chrono::steady_clock::now();
  Result<std::unique_ptr<HttpResponse>> response = client.Send(request(url), CancelToken());
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPrompt);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().message(), "TLS 握手超时");
  EXPECT_EQ(response.error().kind(), ErrorKind::TimedOut);
}

TEST(HttpClientLifetimeTest, DestroyingTheClientEndsItsTransfers) {
  ProxyEnvironmentGuard proxies;
  ScriptedServer server;
  server.Serve("/stall", Script::File(std::string(10000, 's')).StallAfter(100));
  auto client = std::make_unique<HttpClient>();
  Result<std::unique_ptr<HttpResponse>> response = client->Send(request(server.Url("/stall")), CancelToken());
  ASSERT_TRUE(response.ok()) << response.error().message();
  client.reset();
  std::vector<char> buffer(100000);
  Result<std::string> body = readAll(**response);
  EXPECT_FALSE(body.ok());
}

// ---- Proxies from the environment.

class HttpClientProxyTest : public HttpClientTest {
 protected:
  // Not on loopback, so not exempt from proxies; never reached directly in
  // these tests because only proxied requests are allowed to succeed.
  const std::string remote_ = "http://10.255.255.1:8080/file";
};

TEST_F(HttpClientProxyTest, HttpProxyGetsTheAbsoluteFormRequest) {
  server_.Serve("/file", Script::File("via proxy"));
  for (const char* variable : {"HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(variable);
    ProxyEnvironmentGuard env;
    env.Set(variable, server_.HostPort());
    size_t before = server_.RequestCount();
    Result<std::string> body = fetch(client_, request(remote_));
    ASSERT_TRUE(body.ok()) << body.error().message();
    EXPECT_EQ(*body, "via proxy");
    ASSERT_EQ(server_.RequestCount(), before + 1);
    RecordedRequest seen = server_.Requests().back();
    EXPECT_EQ(seen.target, remote_);
    EXPECT_EQ(seen.Header("Host"), "10.255.255.1:8080");
  }
}

TEST_F(HttpClientProxyTest, HttpsProxyTunnelsHttpsLinks) {
  proxies_.Set("HTTPS_PROXY", server_.Url(""));
  proxies_.Set("HTTP_PROXY", "127.0.0.1:1");  // would fail the request if it were used
  // The scripted server refuses the tunnel; what matters is that it was asked.
  Result<std::string> r = fetch(client_, request("https://10.255.255.1/file"));
  EXPECT_FALSE(r.ok());
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].method, "CONNECT");
  EXPECT_EQ(server_.Requests()[0].target, "10.255.255.1:443");
}

TEST_F(HttpClientProxyTest, NoProxyAndLoopbackBypassTheProxy) {
  ScriptedServer proxy;
  proxy.Serve("/file", Script::File("via proxy"));
  server_.Serve("/file", Script::File("direct"));
  HttpClient quick(withTimeouts(300ms, 15s, 30s));
  struct Case {
    std::string noProxy;
    std::string url;
    bool proxied;
  };
  const Case cases[] = {
      {"", remote_, true},
      {"example.com, .other.org", remote_, true},
      {"10.255.255.1", remote_, false},
      {"example.com, 10.0.0.0/8", remote_, false},
      {"*", remote_, false},
      {"", server_.Url("/file"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noProxy + " " + c.url);
    ProxyEnvironmentGuard env;
    env.Set("HTTP_PROXY", proxy.HostPort());
    env.Set("NO_PROXY", c.noProxy);
    size_t before = proxy.RequestCount();
    Result<std::string> body = fetch(quick, request(c.url));
    EXPECT_EQ(proxy.RequestCount(), before + (c.proxied ? 1 : 0));
    if (c.proxied) {
      ASSERT_TRUE(body.ok()) << body.error().message();
      EXPECT_EQ(*body, "via proxy");
    } else if (c.url == remote_) {
      // Whatever answers directly (if anything does), it is not the proxy.
      if (body.ok()) {
        EXPECT_NE(*body, "via proxy");
      }
    } else {
      ASSERT_TRUE(body.ok()) << body.error().message();
      EXPECT_EQ(*body, "direct");
    }
  }
}

// ---- Against nginx.

class HttpClientNginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KELTO_SKIP_WITHOUT_NGINX();
    data_ = randomBytes(8 * 1024 * 1024 + 123, 11);
    files_.write("data.bin", data_);
    nginx_ = std::make_unique<NginxServer>(files_.path());
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();
  }

  ProxyEnvironmentGuard proxies_;
  testing::TempDir files_;
  std::string data_;
  std::unique_ptr<NginxServer> nginx_;
};

TEST_F(HttpClientNginxTest, FetchesOverHttpAndHttpsWithTheExtraCa) {
  HttpClient client(HttpClientOptions{.extraCaFile = nginx_->caFile()});
  for (const std::string& url : {nginx_->HttpUrl("/data.bin"), nginx_->HttpsUrl("/data.bin")}) {
    SCOPED_TRACE(url);
    Result<std::unique_ptr<HttpResponse>> response = client.Send(request(url), CancelToken());
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ((*response)->head().status, "200 OK");
    EXPECT_EQ((*response)->head().contentLength, static_cast<int64_t>(data_.size()));
    Result<std::string> body = readAll(**response);
    ASSERT_TRUE(body.ok()) << body.error().message();
    EXPECT_TRUE(*body == data_);
  }
}

TEST_F(HttpClientNginxTest, TlsFailuresNameTheirCause) {
  HttpClient client;
  // nginx's own certificate, signed by a CA only the test knows; and a TLS
  // hello sent to its plain HTTP port.
  std::string plainPort = nginx_->HttpUrl("/data.bin").substr(std::string("http://").size());
  struct Case {
    std::string url;
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {nginx_->HttpsUrl("/data.bin"), "服务器证书验证失败（证书不受信任、已过期或与域名不符）", "certificate"},
      {"https://" + plainPort, "TLS 握手失败", "SSL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    LogCapture log;
    Result<std::unique_ptr<HttpResponse>> response = client.Send(request(c.url), CancelToken());
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message(), c.text);
    EXPECT_EQ(response.error().kind(), ErrorKind::Tls);
    std::string line = log.Find("请求失败 Get \"" + c.url + "\": ");
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
  }
}

TEST_F(HttpClientNginxTest, ManyThreadsReadRangesAtOnce) {
  HttpClient client(HttpClientOptions{.extraCaFile = nginx_->caFile()});
  constexpr int kThreads = 16;
  constexpr int kRounds = 3;
  const int64_t part = static_cast<int64_t>(data_.size()) / kThreads;
  std::atomic<int> good{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::string url = i % 2 == 0 ? nginx_->HttpUrl("/data.bin") : nginx_->HttpsUrl("/data.bin");
      for (int round = 0; round < kRounds; ++round) {
        int64_t first = i * part;
        int64_t last = i == kThreads - 1 ? static_cast<int64_t>(data_.size()) - 1 : first + part - 1;
        HttpRequest req = request(url);
        req.headers.Set("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
        Result<std::unique_ptr<HttpResponse>> response = client.Send(req, CancelToken());
        if (!response) {
          failures[i] = response.error().message();
          return;
        }
        if ((*response)->head().statusCode != 206) {
          failures[i] = (*response)->head().status;
          return;
        }
        Result<std::string> body = readAll(**response);
        if (!body) {
          failures[i] = body.error().message();
          return;
        }
        if (*body != data_.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1))) {
          failures[i] = "range " + std::to_string(first) + "-" + std::to_string(last) + " differs";
          return;
        }
      }
      ++good;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[i], "") << "thread " << i;
  EXPECT_EQ(good.load(), kThreads);
}

}  // namespace
}  // namespace kelto
