#include "platform/open_file.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/stand_in_programs.h"
#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

using testing::TempDir;

// Runs the opening with PATH holding only a stand-in xdg-open, when given.
class OpenFileTest : public ::testing::Test {
 protected:
  void fakeOpener(int status) { programs.Add("xdg-open", status); }
  std::string args() { return programs.ArgsOf("xdg-open"); }

  testing::StandInPrograms programs;
  TempDir files;
};

TEST_F(OpenFileTest, TheDefaultProgramGetsThePathAsOneArgument) {
  fakeOpener(0);
  // A shell would split or run parts of this name; one recorded line shows it arrived whole.
  const std::string file = files.write("a b; rm -rf ~ $(x).iso", "data");
  ASSERT_TRUE(OpenFile(file).ok());
  EXPECT_EQ(args(), file + "\n");
}

TEST_F(OpenFileTest, ARelativePathIsMadeAbsoluteSoItIsNeverAnOption) {
  fakeOpener(0);
  // With a null buffer getcwd allocates the result, hence the free. The old folder is restored
  // before the outcome is asserted, so a failed opening does not strand later tests.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(files.path().c_str()), 0);
  Result<void> opened = OpenFile("-x.iso");
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(args(), files.file("-x.iso") + "\n");
}

TEST_F(OpenFileTest, NoProgramGivesAMessageForTheUser) {
  for (bool hasOpener : {false, true}) {
    SCOPED_TRACE(hasOpener ? "xdg-open finds no program" : "xdg-utils missing");
    if (hasOpener) fakeOpener(3);
    Result<void> opened = OpenFile(files.file("a.iso"));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(),
              "无法打开文件：没有找到打开这类文件的程序（需要安装 xdg-utils 和相应的程序）。文件位于：" +
                  files.file("a.iso"));
  }
}

}  // namespace
}  // namespace kelto::platform
