#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace kelto {
namespace {

TEST(Base64Test, DecodesPaddedStandardBase64) {
  const struct {
    const char* in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWJjZA==", "abcd"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string(3, '\0')},
      {"YWJj\r\nZA==\n", "abcd"},  // line breaks are skipped
      {"YR==", "a"},               // unused low bits are not checked
      {"YWJj\nZGVm\r\nZ2hpag==", "abcdefghij"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = DecodeBase64(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(Base64Test, RefusesMalformedInput) {
  for (const char* bad : {"YQ", "YQ=", "Y===", "====", "YWJ", "YQ==YQ==", "YQ=a", "YW Jj", "YWJj=", "-_-_",
                          "YWJ\x01", "YQ==\n=",
                          // OpenSSL alone would take these: blanks around the text, "=" inside it.
                          " YWJj", "YWJj ", "YWJj\t", "Y=Jj", "YQ==\r\nYQ=="}) {
    EXPECT_FALSE(DecodeBase64(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace kelto
