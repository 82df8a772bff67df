// The scripted server's own answers, seen through the client: other suites
// build on these behaviours.
#include "support/scripted_server.h"

#include <gtest/gtest.h>

#include "net/http_client.h"

namespace kelto {
namespace {

using testing::Script;
using testing::ScriptedServer;

TEST(ScriptedServerTest, AnswersRangesAndFaultsAsScripted) {
  struct Case {
    Script script;
    std::string method;
    std::string range;  // empty: none sent
    std::string status;
    std::string contentRange;
    std::string body;
  };
  const std::string file = "0123456789";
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
    for (;;) {
      Result<size_t> n = (*response)->Read(buffer, sizeof buffer);
      ASSERT_TRUE(n.ok()) << n.error().message();
      if (*n == 0) break;
      body.append(buffer, *n);
    }
    EXPECT_EQ(body, c.body);
  }
  std::vector<testing::RecordedRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].Header("range"), "bytes=2-5");
  EXPECT_EQ(seen[7].method, "HEAD");
}

}  // namespace
}  // namespace kelto
