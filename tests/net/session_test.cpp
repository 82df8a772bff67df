// A download's session on the wire: cookies go only where the cookie rules
// send them, other headers go on every request; and the cookies.txt format.

#include "net/session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "net/http_client.h"
#include "support/scripted_server.h"

namespace kelto {
namespace {

using testing::Script;
using testing::ScriptedServer;

TEST(CookiesTxtTest, ReadsTheFormatOfCurlWgetAndBrowsersExports) {
  const std::string text =
      "\xEF\xBB\xBF# Netscape HTTP Cookie File\r\n"
      "\n"
      ".example.com\tTRUE\t/\tFALSE\t0\tsid\ts1\r\n"
      "#HttpOnly_127.0.0.1\tFALSE\t/dl\tTRUE\t2000000000\ttok\ta=b c\n"
      "host.example\tfalse\t/\tfalse\t1\tempty\t\n"
      "host.example\tFALSE\t/\tFALSE\t1\tnovaluetab\n";
  Result<std::vector<Cookie>> cookies = ParseCookiesTxt(text);
  ASSERT_TRUE(cookies.ok()) << cookies.error().message();
  ASSERT_EQ(cookies->size(), 4u);
  EXPECT_EQ((*cookies)[0], (Cookie{".example.com", true, "/", false, 0, "sid", "s1", false}));
  EXPECT_EQ((*cookies)[1], (Cookie{"127.0.0.1", false, "/dl", true, 2000000000, "tok", "a=b c", true}));
  EXPECT_EQ((*cookies)[2].value, "");
  EXPECT_EQ((*cookies)[3].name, "novaluetab");
  EXPECT_EQ(CookieLine((*cookies)[1]), "#HttpOnly_127.0.0.1\tFALSE\t/dl\tTRUE\t2000000000\ttok\ta=b c");

  const struct {
    std::string text;
    std::string error;
  } bad[] = {
      {"a\tTRUE\t/\tFALSE\t0\tn\tv\nonly three\tfields\there\n", "Cookie 文件第 2 行不是 7 个以制表符分隔的字段"},
      {"a\tYES\t/\tFALSE\t0\tn\tv\n", "Cookie 文件第 1 行的字段无效"},
      {"a\tTRUE\t/\tFALSE\tsoon\tn\tv\n", "Cookie 文件第 1 行的字段无效"},
      {"a\tTRUE\t/\tFALSE\t-5\tn\tv\n", "Cookie 文件第 1 行的字段无效"},
      {"\tTRUE\t/\tFALSE\t0\tn\tv\n", "Cookie 文件第 1 行的字段无效"},
      {"a\tTRUE\t/\tFALSE\t0\tn\tv\x01\n", "Cookie 文件第 1 行的字段无效"},
  };
  for (const auto& c : bad) {
    Result<std::vector<Cookie>> r = ParseCookiesTxt(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(CookiesTxtTest, ABrowsersCookieHeaderBelongsToTheLinksHostAlone) {
  std::vector<Cookie> cookies = CookiesFromHeader(" sid=s1;lang = zh ; flag; =x; b64=YQ==", "https://u:p@Dl.Example.com:8443/f?x");
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_EQ(cookies[0], (Cookie{"dl.example.com", false, "/", false, 0, "sid", "s1", false}));
  EXPECT_EQ(cookies[1].name, "lang");
  EXPECT_EQ(cookies[1].value, "zh");
  EXPECT_EQ(cookies[2].value, "YQ==");
  EXPECT_EQ(CookiesFromHeader("a=1", "http://[::1]:80/x").at(0).domain, "[::1]");
  EXPECT_TRUE(CookiesFromHeader("a=1", "not a link").empty());
}

// A Cookie header's pairs in name order: libcurl orders them by path length,
// then as it likes.
std::string sortedCookies(const std::optional<std::string>& header) {
  if (!header) return "(none)";
  std::vector<std::string> pairs;
  std::string rest = *header;
  for (size_t cut; (cut = rest.find("; ")) != std::string::npos; rest.erase(0, cut + 2)) pairs.push_back(rest.substr(0, cut));
  pairs.push_back(rest);
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const std::string& p : pairs) out += (out.empty() ? "" : "; ") + p;
  return out;
}

class SessionOnTheWireTest : public ::testing::Test {
 protected:
  // The request for `url` with the session, sent and read to its end.
  void fetch(const std::string& url, const Headers& headers, const std::vector<Cookie>& cookies) {
    Result<HttpRequest> r = NewHttpRequest("GET", url);
    ASSERT_TRUE(r.ok());
    r->headers = headers;
    r->cookies = cookies;
    Result<std::unique_ptr<HttpResponse>> response = client_.Send(*r, CancelToken());
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ((*response)->head().statusCode, 200);
    char buffer[256];
    while (true) {
      Result<size_t> n = (*response)->Read(buffer, sizeof buffer);
      ASSERT_TRUE(n.ok());
      if (*n == 0) break;
    }
  }

  ScriptedServer server_;
  HttpClient client_;
};

TEST_F(SessionOnTheWireTest, CookiesFollowTheirRulesAndHeadersGoEverywhere) {
  const std::string other = "http://localhost:" + std::to_string(server_.port());
  server_.Serve("/dl/f", Script::Redirect(other + "/dl/g"));
  server_.Serve("/dl/g", Script::File("data"));
  server_.Serve("/dl/h", Script::File("data"));
  Headers headers;
  headers.Set("Referer", "http://127.0.0.1/page");
  headers.Set("User-Agent", "Browser/1.0");
  headers.Set("X-Token", "t1");
  Result<std::vector<Cookie>> cookies = ParseCookiesTxt(
      "127.0.0.1\tFALSE\t/dl\tFALSE\t0\tsid\ts1\n"
      "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t4000000000\tkeep\tk1\n"
      "127.0.0.1\tFALSE\t/\tFALSE\t1000\told\tgone\n"          // expired in 1970
      "127.0.0.1\tFALSE\t/elsewhere\tFALSE\t0\tpath\tnot-here\n"
      ".example.org\tTRUE\t/\tFALSE\t0\tforeign\tx\n");
  ASSERT_TRUE(cookies.ok());

  fetch(server_.Url("/dl/f"), headers, *cookies);
  fetch(server_.Url("/dl/h"), headers, CookiesFromHeader("a=1; b=2", server_.Url("/dl/h")));

  const std::vector<testing::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // (libcurl counts loopback as a secure context, so the secure flag cannot
  // be shown here.)
  EXPECT_EQ(sortedCookies(requests[0].Header("Cookie")), "keep=k1; sid=s1");
  EXPECT_EQ(requests[0].Header("Host"), server_.HostPort());
  EXPECT_EQ(requests[1].Header("Host"), "localhost:" + std::to_string(server_.port()));
  EXPECT_EQ(requests[1].HeaderCount("Cookie"), 0u) << "127.0.0.1's cookies stay with 127.0.0.1";
  EXPECT_EQ(sortedCookies(requests[2].Header("Cookie")), "a=1; b=2");
  for (const auto& r : requests) {
    EXPECT_EQ(r.Header("Referer"), "http://127.0.0.1/page") << r.target;
    EXPECT_EQ(r.Header("User-Agent"), "Browser/1.0") << r.target;
    EXPECT_EQ(r.Header("X-Token"), "t1") << r.target;
  }
}

TEST_F(SessionOnTheWireTest, ACookieThatCannotBeSentFailsTheRequest) {
  Result<HttpRequest> r = NewHttpRequest("GET", server_.Url("/x"));
  ASSERT_TRUE(r.ok());
  r->cookies.push_back(Cookie{"127.0.0.1", false, "/", false, 0, "a", "1\n2", false});
  Result<std::unique_ptr<HttpResponse>> response = client_.Send(*r, CancelToken());
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().message().find("invalid cookie"), std::string::npos) << response.error().message();
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace kelto
