/*
 * Checks how a download gets its file name and a free path in its folder. A name comes from
 * Content-Disposition, else from the final address, else from the link, and is then cleaned and
 * shortened to 180 code points. The path step adds a number, and after 999 of them a timestamp,
 * while the data file, a progress file or another download holds the name. The last test sends
 * hostile names through all these steps and expects each to stay one element of the folder.
 */
#include "downloader/run/naming.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace kelto {
namespace {

// Counts pieces, not bytes: 176 times "报" is 176 code points but 528 bytes, which is how the
// tables below tell the two limits apart.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The header is added even when the text is empty, so "" stands for a header without a value, not
// for a missing one.
ResponseHead answerWith(std::string disposition, std::string finalUrl = "") {
  ResponseHead head;
  head.headers.Add("Content-Disposition", std::move(disposition));
  head.finalUrl = std::move(finalUrl);
  return head;
}

TEST(SanitizeFileNameTest, ReplacesForbiddenCharactersAndTrimsEnds) {
  struct Case {
    std::string name, want;
  };
  // "../../etc/passwd" loses its leading dots and has each slash replaced, which gives
  // "_.._etc_passwd"; dots inside a name do no harm and stay. A line break at the end is trimmed,
  // not turned into "_". The name with a NUL needs its length of 11 spelled out, or the string
  // would end after the "a", and literals are split after \x1F and \xFF so that the next letter
  // isn't read as part of the escape.
  const Case cases[] = {
      {"a:b?.txt", "a_b_.txt"},
      {"<>:\"/\\|?*", "_________"},
      {std::string("a\0b\x1F" "c\td.txt", 11), "a_b_c_d.txt"},
      {" . report.pdf . ", "report.pdf"},
      {"\u3000报告.pdf\u00A0\n", "报告.pdf"},
      {"...", ""},
      {". . .", ""},
      {"", ""},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"/etc/passwd", "_etc_passwd"},
      {"C:\\Windows\\win.ini", "C__Windows_win.ini"},
      {"..", ""},
      {"CON", "CON"},
      {"a\xFF" "b.txt", "a\xFF" "b.txt"},  // short names keep invalid bytes as they are
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeFileName(c.name), c.want) << c.name;
}

TEST(SanitizeFileNameTest, ShortensLongNamesKeepingShortExtensions) {
  struct Case {
    std::string label, name, want;
  };
  // The extension is kept whole and the stem pays for it: 196 + 4 code points become 176 + 4, and
  // 200 + 20 become 160 + 20. An extension of 25 counts as plain text, so 170 + 25 is simply cut
  // at 180, leaving the dot and 9 letters of it.
  const Case cases[] = {
      {"fits", repeat("报", 176) + ".mp4", repeat("报", 176) + ".mp4"},
      {"200 code points", repeat("报", 196) + ".mp4", repeat("报", 176) + ".mp4"},
      {"extension of 20", repeat("a", 200) + "." + repeat("e", 19), repeat("a", 160) + "." + repeat("e", 19)},
      {"extension of 25", repeat("a", 170) + "." + repeat("e", 24), repeat("a", 170) + "." + repeat("e", 9)},
      {"no extension", repeat("x", 10000), repeat("x", 180)},
      {"blank before extension is kept", repeat("a", 175) + " " + repeat("b", 50) + ".mp4",
       repeat("a", 175) + " .mp4"},
      {"invalid bytes become U+FFFD where cut", repeat("\xFF", 200) + ".bin", repeat("\uFFFD", 176) + ".bin"},
  };
  for (const Case& c : cases) {
    std::string got = sanitizeFileName(c.name);
    EXPECT_EQ(got, c.want) << c.label;
    // The limit is in code points; a name that passes can still be 532 bytes long, as with 176
    // times "报" and ".mp4".
    EXPECT_LE(CountCodePoints(got), 180u) << c.label;
  }
}

TEST(ExtractFileNameTest, PrefersContentDisposition) {
  struct Case {
    std::string disposition, want;
  };
  const std::string link = "http://example.com/files/from-link.zip";
  // In the row with two filename parameters, the text after the first "filename=" loses its outer
  // quotes, and the inner ones become "_", which gives "a.zip_; filename=_b.zip". Escapes are
  // decoded before cleaning, so "..%2F..%2Fx" can't bring in a slash. Note the difference between
  // "..." in quotes, a name that ends up empty, and "" in quotes, which is no name and leaves the
  // choice to the link.
  const Case cases[] = {
      {"attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf", "报告.pdf"},
      {"attachment; filename=\"plain.pdf\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf", "报告.pdf"},
      {"attachment; filename=\"a:b?.txt\"", "a_b_.txt"},
      // Values the parser refuses fall back to the text after "filename=".
      {"filename=\"a.zip\"", "a.zip"},
      {"attachment; filename=\"a.zip\"; filename=\"b.zip\"", "a.zip_; filename=_b.zip"},
      {"attachment; filename=my file.zip", "my file.zip"},
      {"attachment; FileName= 'my x.bin' ", "my x.bin"},
      // A name that cleans to nothing stays empty.
      {"attachment; filename=\"...\"", ""},
      // Hostile names stay inside the folder.
      {"attachment; filename=\"../../etc/passwd\"", "_.._etc_passwd"},
      {"attachment; filename=\"/etc/passwd\"", "_etc_passwd"},
      {"attachment; filename*=UTF-8''..%2F..%2Fx", "_.._x"},
      // Without a usable name the link decides.
      {"attachment", "from-link.zip"},
      {"attachment; filename=\"\"", "from-link.zip"},
      {"attachment; filename*=iso-8859-1''%E4.txt", "from-link.zip"},
      {"", "from-link.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(extractFileName(answerWith(c.disposition), link), c.want) << c.disposition;
}

TEST(ExtractFileNameTest, FallsBackToTheAddress) {
  struct Case {
    std::string finalUrl, link, want;
  };
  // The last element is decoded twice: "%2541" becomes "%41" and then "A". The path is split
  // before that, so the slashes in "a%252F..%252Fb" don't divide it but are cleaned to "_". An
  // address that can't be parsed, or has no element, gives "download.bin", whereas ".." is an
  // element that cleans to nothing and stays empty.
  const Case cases[] = {
      {"http://cdn.example/real.iso", "http://example.com/redirect", "real.iso"},
      {"", "http://example.com/dir/report.pdf?token=1#x", "report.pdf"},
      {"::unparsable", "http://example.com/from-link.zip", "from-link.zip"},
      {"", "http://example.com/files/setup.exe/", "setup.exe"},
      {"", "http://example.com", "download.bin"},
      {"", "http://example.com/", "download.bin"},
      {"", "http://example.com///", "download.bin"},
      {"", "http://example.com/a/.", "a"},  // requested as "/a/"
      {"", "http://example.com/%2541", "A"},
      {"", "http://example.com/a:b%3F.txt", "a_b_.txt"},
      {"", "http://example.com/%25zz", "%zz"},  // second decoding fails: kept as it was
      {"", "http://example.com/a%252F..%252Fb", "a_.._b"},
      {"", "http://example.com/%2E%2E", ""},
      {"", "http://example.com/%zz", "download.bin"},
      {"", "http://example.com/a\x01" "b", "download.bin"},
  };
  for (const Case& c : cases) {
    ResponseHead head;
    head.finalUrl = c.finalUrl;
    EXPECT_EQ(extractFileName(head, c.link), c.want) << c.finalUrl << " " << c.link;
  }
}

TEST(FileNameFromURLTest, ReturnsTheRawLastElement) {
  struct Case {
    std::string link, want;
  };
  // Results may hold a slash or be "..", so a caller has to clean them before using them as a file
  // name.
  const Case cases[] = {
      {"http://h/files/setup.exe/", "setup.exe"},
      {"https://h/%E6%8A%A5%E5%91%8A.pdf", "报告.pdf"},
      {"http://h/%2541", "A"},
      {"http://h/a%252Fb", "a/b"},  // not cleaned
      {"http://h/%2E%2E", ".."},
      {"http://h/%25zz", "%zz"},
      {"http://h", "download.bin"},
      {"http://h/", "download.bin"},
      {"::bad", "download.bin"},
      {"http://h/%zz", "download.bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(fileNameFromURL(c.link), c.want) << c.link;
}

class UniqueFilePathTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
};

TEST_F(UniqueFilePathTest, FreeNameIsUsedAsItIs) {
  EXPECT_EQ(uniqueFilePath(dir.path(), "report.pdf"), dir.file("report.pdf"));
  // The folder is normalised, so two spellings of it give the same path.
  EXPECT_EQ(uniqueFilePath(dir.path() + "/./", "report.pdf"), dir.file("report.pdf"));
}

TEST_F(UniqueFilePathTest, DataFileOrEitherProgressFileTakesTheName) {
  for (const std::string taken : {"report.pdf", "report.pdf.progress.json", "report.pdf.downloading"}) {
    // A folder for each round; in a shared one the file of the round before would still hold the
    // name.
    testing::TempDir fresh;
    fresh.write(taken, "");
    // In two of the three rounds report.pdf itself doesn't exist, and its progress file alone is
    // enough.
    EXPECT_TRUE(pathTaken(fresh.file("report.pdf"))) << taken;
    EXPECT_EQ(uniqueFilePath(fresh.path(), "report.pdf"), fresh.file("report (1).pdf")) << taken;
  }
}

TEST_F(UniqueFilePathTest, PathsOfOtherDownloadsCountAsTaken) {
  // Nothing is on disk yet for a download that waits for its slot.
  auto reserved = [&](const std::string& path) { return path == dir.file("report.pdf"); };
  // The predicate gets the full candidate path. It refuses only the plain name, so the first
  // number is free.
  EXPECT_EQ(uniqueFilePath(dir.path(), "report.pdf", reserved), dir.file("report (1).pdf"));
}

TEST_F(UniqueFilePathTest, FolderTakesTheName) {
  ASSERT_TRUE(platform::CreateFolders(dir.file("report.pdf")).ok());
  EXPECT_EQ(uniqueFilePath(dir.path(), "report.pdf"), dir.file("report (1).pdf"));
}

TEST_F(UniqueFilePathTest, NumbersGoBeforeTheLastExtension) {
  struct Case {
    std::string name, first, second;
  };
  const Case cases[] = {
      {"report.pdf", "report (1).pdf", "report (2).pdf"},
      {"archive.tar.gz", "archive.tar (1).gz", "archive.tar (2).gz"},
      {"README", "README (1)", "README (2)"},
  };
  for (const Case& c : cases) {
    dir.write(c.name, "");
    EXPECT_EQ(uniqueFilePath(dir.path(), c.name), dir.file(c.first)) << c.name;
    // Taking the path just handed out pushes the next call on to number 2.
    dir.write(c.first, "");
    EXPECT_EQ(uniqueFilePath(dir.path(), c.name), dir.file(c.second)) << c.name;
  }
}

TEST_F(UniqueFilePathTest, TimestampAfterAllNumbersAreTaken) {
  dir.write("report.pdf", "");
  // Each number is held by a progress file alone, so numbered candidates get the same full check
  // as the plain name.
  for (int n = 1; n <= 999; ++n) dir.write(Format("report (%d).pdf.downloading", n), "");
  std::string path = uniqueFilePath(dir.path(), "report.pdf");
  EXPECT_EQ(DirName(path), dir.path());
  // The number differs from run to run, so only its shape is checked: 19 digits between the stem
  // and the extension.
  EXPECT_TRUE(std::regex_match(BaseName(path), std::regex(R"(report-\d{19}\.pdf)"))) << path;
}

TEST_F(UniqueFilePathTest, FailedStatusQueryCountsAsFree) {
  std::string file = dir.write("plain", "x");
  // A regular file stands where a folder should be, so the query itself fails. False therefore
  // means that nothing was found, not that a file can be created there.
  EXPECT_FALSE(pathTaken(JoinPath(file, "below")));
  EXPECT_FALSE(pathTaken(dir.file(repeat("n", 5000))));  // name too long
}

// Whatever a server or a link sends, the name stays one element of the folder.
TEST_F(UniqueFilePathTest, HostileNamesStayInsideTheFolder) {
  // The length of 8 keeps the part after the NUL in the string.
  const std::string hostile[] = {
      "../../../etc/passwd",
      "..\\..\\windows\\system32",
      "/absolute/path",
      "C:\\absolute",
      "..",
      ".",
      " .. / .. ",
      std::string("nul\0byte", 8),
      "\x01\x02\x03\x1F",
      repeat("\xC0\xAF", 300),  // overlong slashes
      repeat("../", 4000),
      repeat("a", 10000) + "/../../x",
      "\xFF\xFE/\xFF",
  };
  for (const std::string& name : hostile) {
    // Each name takes every way in: directly, through three forms of the header and through the
    // address. fileNameFromURL returns raw text, so its result is cleaned here first.
    std::vector<std::string> names = {
        sanitizeFileName(name),
        extractFileName(answerWith("attachment; filename=\"" + name + "\""), "http://h/x"),
        extractFileName(answerWith("attachment; filename=" + name), "http://h/x"),
        extractFileName(answerWith("attachment; filename*=UTF-8''" + name), "http://h/x"),
        extractFileName(ResponseHead{}, "http://h/" + name),
        sanitizeFileName(fileNameFromURL("http://h/" + name)),
    };
    for (const std::string& got : names) {
      // Backslashes are checked on every platform, since Windows treats them as separators too.
      EXPECT_EQ(got.find_first_of("/\\"), std::string::npos) << got;
      EXPECT_NE(got, ".");
      EXPECT_NE(got, "..");
      EXPECT_LE(CountCodePoints(got), 180u);
      // An empty name is a valid outcome, for ".." as an example, and leaves no element to place
      // in the folder.
      if (!got.empty()) {
        EXPECT_EQ(DirName(uniqueFilePath(dir.path(), got)), dir.path()) << got;
      }
    }
  }
}

}  // namespace
}  // namespace kelto
