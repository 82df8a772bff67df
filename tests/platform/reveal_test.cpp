#include "platform/reveal.h"

#include <string>

#include <gtest/gtest.h>

#include "base/path.h"
#include "platform/files.h"
#include "support/stand_in_programs.h"
#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

using testing::TempDir;

// Runs the reveal with PATH holding only the stand-in programs given.
class RevealTest : public ::testing::Test {
 protected:
  void fake(const std::string& name, int status) { programs.Add(name, status); }
  std::string argsOf(const std::string& name) { return programs.ArgsOf(name); }

  testing::StandInPrograms programs;
  TempDir files;
};

TEST_F(RevealTest, TheFileManagerSelectsTheFileOverDBus) {
  // Both programs are present, so an unused xdg-open shows that D-Bus is preferred.
  fake("gdbus", 0);
  fake("xdg-open", 0);
  ASSERT_TRUE(RevealFile(files.file("a b.iso")).ok());
  // The file goes as the one element of a list of URIs, in which the blank in its name has to be
  // encoded.
  EXPECT_NE(argsOf("gdbus").find("['" + FileURI(files.file("a b.iso")) + "']"), std::string::npos) << argsOf("gdbus");
  EXPECT_EQ(argsOf("xdg-open"), "");
}

TEST_F(RevealTest, WithoutTheInterfaceTheFolderOpens) {
  fake("gdbus", 1);
  fake("xdg-open", 0);
  ASSERT_TRUE(RevealFile(files.file("a.iso")).ok());
  // The fallback receives the folder, not the file, which xdg-open would open in its own program.
  EXPECT_EQ(argsOf("xdg-open"), files.path() + "\n");
}

TEST_F(RevealTest, NoFileManagerGivesAMessageForTheUser) {
  struct Case {
    const char* what;
    bool hasOpener;
  };
  for (const Case c : {Case{"xdg-utils missing", false}, Case{"xdg-open finds nothing", true}}) {
    SCOPED_TRACE(c.what);
    fake("gdbus", 1);
    if (c.hasOpener) fake("xdg-open", 3);
    Result<void> shown = RevealFile(files.file("a.iso"));
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error().message(),
              "无法打开文件所在的文件夹：没有找到可用的文件管理器（需要安装 xdg-utils 和文件管理器）。文件位于：" +
                  files.path());
  }
}

}  // namespace
}  // namespace kelto::platform
