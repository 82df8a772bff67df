#include "net/content_disposition.h"

#include <gtest/gtest.h>

#include <optional>

namespace kelto {
namespace {

TEST(ContentDispositionTest, ReadsTypeAndFileName) {
  struct Case {
    std::string value;
    std::string type;
    std::optional<std::string> filename;  // nullopt: no filename parameter
  };
  const Case cases[] = {
      {"attachment; filename=\"a.zip\"", "attachment", "a.zip"},
      {"Attachment; FileName=report.pdf", "attachment", "report.pdf"},
      {"  attachment ;  filename = \"a b.zip\"  ", "attachment", "a b.zip"},
      {"inline", "inline", std::nullopt},
      {"attachment;", "attachment", std::nullopt},
      {"attachment; filename=\"\"", "attachment", ""},
      {"attachment; filename=a.zip; filename=a.zip", "attachment", "a.zip"},  // repeated with the same value
      {"attachment; size=10; filename=x.bin", "attachment", "x.bin"},
      // Quoted strings: a backslash escapes a special character and is kept
      // before anything else, as in Windows paths sent by browsers.
      {R"(attachment; filename="a\"b.txt")", "attachment", "a\"b.txt"},
      {R"(attachment; filename="C:\dir\a.txt")", "attachment", R"(C:\dir\a.txt)"},
      {R"(attachment; filename="a\\b")", "attachment", R"(a\b)"},
      {"attachment; filename=\"../../etc/passwd\"", "attachment", "../../etc/passwd"},
  };
  for (const Case& c : cases) {
    Result<ContentDisposition> cd = ParseContentDisposition(c.value);
    ASSERT_TRUE(cd.ok()) << c.value << ": " << cd.error().message();
    EXPECT_EQ(cd->type, c.type) << c.value;
    auto it = cd->params.find("filename");
    std::optional<std::string> got;
    if (it != cd->params.end()) got = it->second;
    EXPECT_EQ(got, c.filename) << c.value;
  }
}

TEST(ContentDispositionTest, ExtendedValuesAreDecodedAndReplaceThePlainOne) {
  struct Case {
    std::string value;
    std::optional<std::string> filename;
  };
  const Case cases[] = {
      {"attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf", "报告.pdf"},
      {"attachment; filename=\"plain.pdf\"; filename*=utf-8''%E6%8A%A5%E5%91%8A.pdf", "报告.pdf"},
      {"attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf; filename=\"plain.pdf\"", "报告.pdf"},
      {"attachment; filename*=US-ASCII'en'a%20b.txt", "a b.txt"},
      {"attachment; filename*=UTF-8''a+b.txt", "a+b.txt"},
      // Undecodable extended values leave the plain one in place.
      {"attachment; filename*=iso-8859-1'de'%E4.txt; filename=plain.txt", "plain.txt"},
      {"attachment; filename*=UTF-8''bad%zz; filename=plain.txt", "plain.txt"},
      {"attachment; filename*=UTF-8'only-one-quote; filename=plain.txt", "plain.txt"},
      {"attachment; filename*=''%41; filename=plain.txt", "plain.txt"},
      {"attachment; filename*=iso-8859-1''%E4.txt", std::nullopt},
      // Numbered continuations, joined in order; only the first piece names a charset.
      {"attachment; filename*0=\"part1\"; filename*1=\"-part2.txt\"", "part1-part2.txt"},
      {"attachment; filename*1=\"-part2.txt\"; filename*0=\"part1\"", "part1-part2.txt"},
      {"attachment; filename*0*=UTF-8''%E6%8A%A5; filename*1*=%E5%91%8A; filename*2=\".pdf\"", "报告.pdf"},
      {"attachment; filename*0=a; filename*2=c", "a"},  // a gap ends the value
      {"attachment; filename=plain.txt; filename*1=b", "plain.txt"},  // no piece 0: nothing to join
  };
  for (const Case& c : cases) {
    Result<ContentDisposition> cd = ParseContentDisposition(c.value);
    ASSERT_TRUE(cd.ok()) << c.value << ": " << cd.error().message();
    auto it = cd->params.find("filename");
    std::optional<std::string> got;
    if (it != cd->params.end()) got = it->second;
    EXPECT_EQ(got, c.filename) << c.value;
  }
}

TEST(ContentDispositionTest, RejectsMalformedValues) {
  const std::string bad[] = {
      "",
      "   ",
      "filename=\"a.zip\"",                                // no type
      "; filename=a.zip",
      "attachment foo; filename=a",                        // type of two words
      "attach/ment",
      "报告; filename=a",
      "attachment; filename=\"a.zip\"; filename=\"b.zip\"",  // same name, different values
      "attachment; FILENAME=a; filename=b",
      "attachment; filename*=UTF-8''a; filename*=UTF-8''b",
      "attachment; filename",                              // parameter without "="
      "attachment; filename=",                             // without a value
      "attachment; =a.zip",
      "attachment; ;",
      "attachment; filename=a b",                          // text after the value
      "attachment; filename=\"a.zip",                      // unterminated quote
      "attachment; filename=\"a\r\nb\"",
      "attachment; filename=a;; size=1",
  };
  for (const std::string& value : bad) EXPECT_FALSE(ParseContentDisposition(value).ok()) << value;
}

}  // namespace
}  // namespace kelto
