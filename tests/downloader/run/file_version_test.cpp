/*
 * Checks what a response's headers say about the version of a file and how two versions are
 * compared. The first table goes from headers to a version and on to the If-Range value, which is
 * a strong tag, else a strong date, else empty. The second compares a known version with a seen
 * one, where only a value that both sides have can prove a change.
 */
#include "downloader/run/file_version.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

// An empty argument leaves its header out altogether, so the tables can tell a missing header from
// a bad one.
Headers headersOf(const std::string& etag, const std::string& lastModified, const std::string& date) {
  Headers h;
  if (!etag.empty()) h.Add("ETag", etag);
  if (!lastModified.empty()) h.Add("Last-Modified", lastModified);
  if (!date.empty()) h.Add("Date", date);
  return h;
}

TEST(FileVersionTest, ValidatorsOfAnAnswerAndTheIfRangeTheyGive) {
  const char* date = "Tue, 01 Oct 2024 10:00:00 GMT";
  const char* second = "Tue, 01 Oct 2024 10:00:01 GMT";
  // A file may change twice within one second and keep its date, so the date needs distance from
  // the answer: 10:00:00 answered at 10:00:01 is used, answered at 10:00:00 it is not.
  const struct {
    const char* name;
    const char* etag;
    const char* lastModified;
    const char* answeredAt;  // Date
    const char* strong;
    const char* ifRange;
  } cases[] = {
      {"strong tag", "\"abc\"", date, "", "\"abc\"", "\"abc\""},
      {"tag before a strong date", "\"abc\"", date, second, "\"abc\"", "\"abc\""},
      // A weak tag says nothing about the bytes; the date does when it is
      // strong: a second or more before the answer.
      {"weak tag, date a second old", "W/\"abc\"", date, second, "", date},
      {"date a day old", "", date, "Wed, 02 Oct 2024 10:00:00 GMT", "", date},
      {"date of the answer's second", "", date, date, "", ""},
      {"date after the answer", "", second, date, "", ""},
      {"no Date to tell", "W/\"abc\"", date, "", "", ""},
      {"asctime Date", "", date, "Tue Oct  1 10:00:05 2024", "", date},
      {"no date at all", "", "yesterday", second, "", ""},
      {"not a tag at all", "abc", "", "", "", ""},
      {"nothing", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    FileVersion v = versionOf(headersOf(c.etag, c.lastModified, c.answeredAt), 10);
    EXPECT_EQ(v.etag, c.strong) << c.name;
    // The date is kept as it was sent, even "yesterday", which can't be parsed and gives no
    // If-Range.
    EXPECT_EQ(v.lastModified, c.lastModified) << c.name << ": a weak date still tells a change";
    EXPECT_EQ(ifRangeValue(v), c.ifRange) << c.name;
  }
}

TEST(FileVersionTest, OnlyWhatBothNameTellsOfAChange) {
  const std::string d1 = "Tue, 01 Oct 2024 10:00:00 GMT", d2 = "Wed, 02 Oct 2024 10:00:00 GMT";
  // A size of -1 means untold. Size is compared before the tag: 100 against 200 is a change
  // although both tags are "a".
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
      // The message is evaluated only when the check fails, that is when there is a change to read
      // it from.
      EXPECT_FALSE(change) << c.name << ": " << change->message();
    } else {
      ASSERT_TRUE(change) << c.name;
      EXPECT_EQ(change->message(), c.change) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelto
