#include "downloader/run/file_version.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

Headers headersOf(const std::string& etag, const std::string& lastModified) {
  Headers h;
  if (!etag.empty()) h.Add("ETag", etag);
  if (!lastModified.empty()) h.Add("Last-Modified", lastModified);
  return h;
}

TEST(FileVersionTest, ValidatorsOfAnAnswerAndTheIfRangeTheyGive) {
  const char* date = "Tue, 01 Oct 2024 10:00:00 GMT";
  const struct {
    const char* etag;
    const char* lastModified;
    const char* strong;
    const char* ifRange;
  } cases[] = {
      {"\"abc\"", date, "\"abc\"", "\"abc\""},
      {"W/\"abc\"", date, "", date},  // a weak tag says nothing about the bytes
      {"abc", "", "", ""},            // not a tag at all
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    FileVersion v = versionOf(headersOf(c.etag, c.lastModified), 10);
    EXPECT_EQ(v.etag, c.strong) << c.etag;
    EXPECT_EQ(ifRangeValue(v), c.ifRange) << c.etag;
  }
}

TEST(FileVersionTest, OnlyWhatBothNameTellsOfAChange) {
  const std::string d1 = "Tue, 01 Oct 2024 10:00:00 GMT", d2 = "Wed, 02 Oct 2024 10:00:00 GMT";
  const struct {
    const char* name;
    FileVersion known, seen;
    const char* change;  // nullptr: none
  } cases[] = {
      {"same", {100, "\"a\"", d1}, {100, "\"a\"", d1}, nullptr},
      {"other size", {100, "\"a\"", d1}, {200, "\"a\"", d1}, "源站文件大小已改变：原为 100 字节，现为 200 字节"},
      {"size untold", {100, "\"a\"", ""}, {-1, "\"a\"", ""}, nullptr},
      {"other tag", {100, "\"a\"", d1}, {100, "\"b\"", d1}, "源站文件已改变：ETag 原为 \"a\"，现为 \"b\""},
      // The tag decides where both have one, whatever the dates say.
      {"same tag, other date", {100, "\"a\"", d1}, {100, "\"a\"", d2}, nullptr},
      {"other date", {100, "", d1}, {100, "", d2}, "源站文件已改变：Last-Modified 原为 Tue, 01 Oct 2024 10:00:00 GMT，现为 Wed, 02 Oct 2024 10:00:00 GMT"},
      {"tag now missing", {100, "\"a\"", ""}, {100, "", ""}, nullptr},
      {"unknown size before", {-1, "", ""}, {100, "", ""}, nullptr},
  };
  for (const auto& c : cases) {
    std::optional<Error> change = versionChange(c.known, c.seen);
    if (c.change == nullptr) {
      EXPECT_FALSE(change) << c.name << ": " << change->message();
    } else {
      ASSERT_TRUE(change) << c.name;
      EXPECT_EQ(change->message(), c.change) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelto
