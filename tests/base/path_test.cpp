/*
 * Checks path helpers that work on the text alone, and the conversion between UTF-8 strings and
 * file system paths.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(PathTest, JoinCleansLexically) {
  struct Case {
    std::string dir, name, want;
  };
  // Repeated slashes, "." and ".." are resolved in the joined result, so a name starting with
  // "../" can leave dir: "/dl/sub" with "../a.zip" gives "/dl/a.zip".
  const Case cases[] = {
      {"/dl", "a.zip", "/dl/a.zip"},
      {"/dl/", "a.zip", "/dl/a.zip"},
      {"/dl//sub/./", "a.zip", "/dl/sub/a.zip"},
      {"/dl/sub", "../a.zip", "/dl/a.zip"},
      {".", "a.zip", "a.zip"},
      {"", "a.zip", "a.zip"},
      {"/dl", "", "/dl"},
      {"/", "a", "/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

TEST(PathTest, BaseAndDirNames) {
  EXPECT_EQ(BaseName("/dl/a.zip"), "a.zip");
  // A trailing slash is dropped first, so the last real component is returned, not an empty name.
  EXPECT_EQ(BaseName("/dl/sub/"), "sub");
  EXPECT_EQ(BaseName(""), ".");
  EXPECT_EQ(BaseName("///"), "/");
  EXPECT_EQ(DirName("/dl/a.zip"), "/dl");
  EXPECT_EQ(DirName("a.zip"), ".");
  EXPECT_EQ(CleanPath("a/b/.."), "a");
}

TEST(PathTest, FsPathKeepsUtf8Names) {
  EXPECT_EQ(PathText(FsPath("/下载/报告.pdf")), "/下载/报告.pdf");
  EXPECT_EQ(PathText(FsPath("/下载/报告.pdf").filename()), "报告.pdf");
}

}  // namespace
}  // namespace kelto
