// Starting programs on Windows: exit status, working folder, null device,
// raw command lines, and argument quoting as the system splits it again.

#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/wide_text.h"
#include "platform/windows_command_line.h"
#include "support/temp_dir.h"

#include <windows.h>
#include <shellapi.h>

namespace kelto::platform {
namespace {

// Polls for a file a detached program writes; a generous bound, not a timing.
std::string awaitFile(const std::string& path) {
  for (int i = 0; i < 300; ++i) {
    if (Result<std::string> text = ReadFile(path); text.ok() && !text->empty()) return *text;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

TEST(WindowsProcessTest, RunReturnsTheExitStatus) {
  for (int code : {0, 3, 258}) {
    Result<int> status = RunProcess({"cmd.exe", "/c", "exit " + std::to_string(code)});
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(*status, code);
  }
  // Found through PATH without its extension, as "powershell" is.
  Result<int> bare = RunProcess({"cmd", "/c", "exit 4"});
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  EXPECT_EQ(*bare, 4);
}

TEST(WindowsProcessTest, MissingProgramIsAnErrorNamingIt) {
  Result<int> status = RunProcess({"kelto-no-such-program"});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message().find("kelto-no-such-program"), std::string::npos);
  EXPECT_FALSE(StartProcess({}).ok());
  EXPECT_FALSE(StartCommandLine("kelto-no-such-program", "kelto-no-such-program x").ok());
}

TEST(WindowsProcessTest, ChildStartsInTheWorkingFolderHiddenWithNullStdio) {
  testing::TempDir dir;
  std::string folder = dir.file("工作 目录");
  ASSERT_TRUE(CreateFolders(folder).ok());
  ProcessOptions options;
  options.workingDir = folder;
  options.hideWindow = true;
  options.nullStdio = true;
  // "set /p" reads standard input: on the null device it ends at once
  // instead of waiting for a line.
  Result<int> status = RunProcess({"cmd.exe", "/c", "set /p line= & echo here>marker.txt"}, options);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_TRUE(StatPath(folder + "\\marker.txt").ok());
}

TEST(WindowsProcessTest, RawCommandLineIsPassedUntouched) {
  testing::TempDir dir;
  std::string out = dir.file("命令 行.txt");
  // Quotes inside the line are for cmd.exe; quoting the line again would
  // break the redirection.
  ProcessOptions options;
  options.hideWindow = true;
  ASSERT_TRUE(StartCommandLine("cmd.exe", "cmd.exe /c echo raw>\"" + out + "\"", options).ok());
  EXPECT_EQ(awaitFile(out).substr(0, 3), "raw");
}

TEST(WindowsProcessTest, QuotedArgumentsSplitBackUnchanged) {
  std::vector<std::string> argv = {"C:\\Program Files\\app.exe", "plain", "", "a b", "tab\tx", "say \"hi\"",
                                   "C:\\My Files\\", "a\\\\\"b", "\\\\server\\share\\", "/select,C:\\下载\\a b.iso"};
  std::wstring line = WideFromUtf8(WindowsCommandLine(argv));
  int argc = 0;
  LPWSTR* split = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> back;
  for (int i = 0; i < argc; ++i) back.push_back(Utf8FromWide(split[i]));
  LocalFree(split);
  EXPECT_EQ(back, argv);
}

TEST(WindowsProcessTest, CurrentExecutablePathIsThisProgram) {
  Result<std::string> self = CurrentExecutablePath();
  ASSERT_TRUE(self.ok()) << self.error().message();
  EXPECT_TRUE(StatPath(*self).ok());
  EXPECT_EQ(self->substr(self->size() - 4), ".exe");
  EXPECT_EQ(self->substr(1, 2), ":\\");
}

}  // namespace
}  // namespace kelto::platform
