/*
 * Checks that temporary files get drawn numeric names, are created new and hold the given content.
 * The first test goes through the system's temporary folder, pointed at the test's own folder by
 * TMPDIR. The other two call CreateNewFileIn with a scripted number source, so that name
 * collisions happen on demand. TMPDIR belongs to the whole process, so the object that redirects
 * it must outlive the calls that rely on it.
 */
#include "platform/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <vector>

#include "base/path.h"
#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

// Points the system's temporary folder at `folder` while it lives.
class TemporaryFolderAt {
 public:
  explicit TemporaryFolderAt(const std::string& folder) {
    // Copied before setenv, which may invalidate the pointer from getenv. An unset variable leaves
    // saved_ empty, so the destructor unsets it again instead of leaving an empty value.
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderAt() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Hands out `numbers` in turn, the last one forever.
std::function<uint32_t()> drawing(std::vector<uint32_t> numbers) {
  // The index lives in the closure, hence mutable. {7, 8} yields 7, 8, 8 and so on; the list needs
  // at least one number, since size() - 1 wraps around for none.
  return [numbers, i = size_t{0}]() mutable { return numbers[std::min(i++, numbers.size() - 1)]; };
}

TEST(TempFileTest, CreatesEachFileNewInTheTemporaryFolder) {
  testing::TempDir dir;
  TemporaryFolderAt tmp(dir.path());
  Result<std::string> first = CreateTempFileWith("dudazaz-setup-", ".ps1", "one");
  Result<std::string> second = CreateTempFileWith("dudazaz-setup-", ".ps1", "two");
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(second.ok()) << second.error().message();

  EXPECT_NE(*first, *second);
  for (const std::string& path : {*first, *second}) {
    // Compares the folders themselves, so a different spelling of the same path still passes.
    EXPECT_TRUE(std::filesystem::equivalent(FsPath(DirName(path)), FsPath(dir.path()))) << path;
    EXPECT_TRUE(std::regex_match(BaseName(path), std::regex(R"(dudazaz-setup-[0-9]+\.ps1)"))) << path;
  }
  EXPECT_EQ(dir.read(BaseName(*first)), "one");
  EXPECT_EQ(dir.read(BaseName(*second)), "two");
}

TEST(TempFileTest, TakenNamesAreDrawnAgainAndLeftAlone) {
  testing::TempDir dir;
  dir.write("p-7.s", "theirs");
  // A dangling link must not be followed into creating its target.
  std::filesystem::create_symlink(FsPath(dir.file("planted")), FsPath(dir.file("p-8.s")));

  // The draws meet the file, the link and the file again before 9 is free.
  Result<std::string> made = CreateNewFileIn(dir.path(), "p-", ".s", "ours", drawing({7, 8, 7, 9}));
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(*made, dir.file("p-9.s"));
  EXPECT_EQ(dir.read("p-9.s"), "ours");
  EXPECT_EQ(dir.read("p-7.s"), "theirs");
  EXPECT_FALSE(dir.exists("planted"));
}

TEST(TempFileTest, FailsWithoutWritingWhenNoNameIsFreeOrTheFolderIsUnusable) {
  testing::TempDir dir;
  dir.write("p-1.s", "theirs");
  // Each draw gives 1, so this returns only because the attempts are bounded.
  Result<std::string> crowded = CreateNewFileIn(dir.path(), "p-", ".s", "ours", drawing({1}));
  ASSERT_FALSE(crowded.ok());
  EXPECT_EQ(dir.read("p-1.s"), "theirs");

  // A folder below a regular file cannot exist: an error, not a name to redraw.
  Result<std::string> unusable = CreateNewFileIn(dir.file("p-1.s"), "p-", ".s", "ours", drawing({2}));
  ASSERT_FALSE(unusable.ok());
  EXPECT_NE(unusable.error().message().find(dir.file("p-1.s")), std::string::npos) << unusable.error().message();
}

}  // namespace
}  // namespace kelto::platform
