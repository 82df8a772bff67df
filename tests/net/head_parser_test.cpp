#include "net/head_parser.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(HeadParserTest, StatusLineKeepsTheReasonAsWritten) {
  struct Case {
    std::string line;
    int code;
    std::string status;
  };
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", 404, "404 Not Found"},
      {"HTTP/1.0 200 OK", 200, "200 OK"},
      {"HTTP/1.1 503 Slow  Down Please\r\n", 503, "503 Slow  Down Please"},
      {"HTTP/1.1 204\r\n", 204, "204"},
  };
  for (const Case& c : cases) {
    std::optional<StatusLine> parsed = ParseStatusLine(c.line);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(parsed->code, c.code);
    EXPECT_EQ(parsed->status, c.status);
  }
  for (const char* bad : {"", "Content-Length: 5", "HTTP/1.1", "HTTP/1.1 2000 Big", "HTTP/1.1 abc"}) {
    EXPECT_FALSE(ParseStatusLine(bad)) << bad;
  }
}

TEST(HeadParserTest, LaterHeadsReplaceEarlierOnes) {
  HeadParser parser;
  for (const char* line : {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 302 Found\r\n", "Location: /x\r\n",
                           "X-Old: 1\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "Content-Disposition: attachment;\r\n",
                           "\t filename=\"a b.txt\"\r\n", "ETag:   \"v1\"  \r\n", "Set-Cookie: a=1\r\n",
                           "Set-Cookie: b=2\r\n"}) {
    // Every blank line ends a head; interim and redirect heads are replaced.
    EXPECT_EQ(parser.Feed(line), std::string(line) == "\r\n") << line;
  }
  EXPECT_FALSE(parser.complete());
  EXPECT_TRUE(parser.Feed("\r\n"));
  ASSERT_TRUE(parser.complete());
  const ResponseHead& head = parser.head();
  EXPECT_EQ(head.status, "200 OK");
  EXPECT_EQ(head.headers.Find("X-Old"), nullptr);
  EXPECT_EQ(head.headers.Find("Location"), nullptr);
  EXPECT_EQ(head.headers.Get("content-disposition"), "attachment; filename=\"a b.txt\"");
  EXPECT_EQ(head.headers.Get("ETag"), "\"v1\"");
  EXPECT_EQ(head.headers.Values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  // Trailers after a complete head change nothing.
  EXPECT_FALSE(parser.Feed("X-Trailer: 1\r\n"));
  EXPECT_EQ(parser.head().headers.Find("X-Trailer"), nullptr);
}

TEST(HeadParserTest, DeclaredLengthFollowsTheAnswerKind) {
  struct Case {
    std::string method;
    int status;
    std::vector<std::pair<std::string, std::string>> fields;
    int64_t want;
  };
  const Case cases[] = {
      {"GET", 200, {{"Content-Length", "1048576"}}, 1048576},
      {"GET", 200, {}, -1},
      {"GET", 206, {{"Content-Length", " 1 "}}, 1},
      {"GET", 200, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "10"}}, -1},
      {"GET", 200, {{"Content-Length", "10"}, {"Content-Length", "10"}}, 10},
      {"GET", 200, {{"Content-Length", "10"}, {"Content-Length", "11"}}, -1},
      {"GET", 200, {{"Content-Length", "-5"}}, -1},
      {"GET", 200, {{"Content-Length", "12abc"}}, -1},
      {"GET", 204, {}, 0},
      {"GET", 304, {{"Content-Length", "99"}}, 0},
      {"HEAD", 200, {{"Content-Length", "4096"}}, 4096},
      {"HEAD", 200, {}, -1},
      {"HEAD", 204, {{"Content-Length", "7"}}, 7},
  };
  for (const Case& c : cases) {
    Headers headers;
    for (const auto& [name, value] : c.fields) headers.Add(name, value);
    EXPECT_EQ(DeclaredContentLength(c.method, c.status, headers), c.want) << c.method << " " << c.status;
  }
}

}  // namespace
}  // namespace kelto
