#include "net/url_text.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(UrlTextTest, RedactHidesOnlyThePassword) {
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"http://user:secret@host/f", "http://user:***@host/f"},
      {"https://u:p@ss:w@host:8443/a?b#c", "https://u:***@host:8443/a?b#c"},
      {"http://user@host/f", "http://user@host/f"},
      {"http://host/path@with:colon", "http://host/path@with:colon"},
      {"not a link", "not a link"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactUrl(c.url), c.want) << c.url;
}

TEST(UrlTextTest, EscapeLeavesTheAuthorityAndEscapesAlone) {
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"http://h/a b/报告.pdf?q=x y", "http://h/a%20b/%E6%8A%A5%E5%91%8A.pdf?q=x%20y"},
      {"http://h/already%20escaped", "http://h/already%20escaped"},
      {"http://h", "http://h"},
      // libcurl would end the user information at the first "@".
      {"http://u:p@ss@h/f@x", "http://u:p%40ss@h/f@x"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeUrlText(c.url), c.want) << c.url;
  EXPECT_EQ(MethodTitle("GET"), "Get");
  EXPECT_EQ(MethodTitle("HEAD"), "Head");
}

}  // namespace
}  // namespace kelto
