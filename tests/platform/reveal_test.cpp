#include "platform/reveal.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/path.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

using testing::TempDir;

// Runs the reveal with PATH holding only the stand-in programs given, each a
// shell script that records its arguments and exits as told.
class RevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", bin.path().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  void fake(const std::string& name, int status) {
    const std::string script = bin.file(name);
    bin.write(name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + bin.file(name + ".args") + "'\nexit " +
                        std::to_string(status) + "\n");
    chmod(script.c_str(), 0755);
  }
  std::string argsOf(const std::string& name) {
    Result<std::string> text = ReadFile(bin.file(name + ".args"));
    return text ? *text : std::string();
  }

  TempDir bin;
  TempDir files;
  std::string savedPath_;
};

TEST_F(RevealTest, TheFileManagerSelectsTheFileOverDBus) {
  fake("gdbus", 0);
  fake("xdg-open", 0);
  ASSERT_TRUE(RevealFile(files.file("a b.iso")).ok());
  EXPECT_NE(argsOf("gdbus").find("['" + FileURI(files.file("a b.iso")) + "']"), std::string::npos) << argsOf("gdbus");
  EXPECT_EQ(argsOf("xdg-open"), "");
}

TEST_F(RevealTest, WithoutTheInterfaceTheFolderOpens) {
  fake("gdbus", 1);
  fake("xdg-open", 0);
  ASSERT_TRUE(RevealFile(files.file("a.iso")).ok());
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
