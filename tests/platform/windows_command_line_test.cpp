#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include "platform/self_delete.h"

namespace kelto::platform {
namespace {

TEST(WindowsCommandLineTest, QuotesOnlyWhatTheRuntimeWouldSplitOrUnescape) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},  // backslashes alone are literal
      {"", "\"\""},                                // an empty argument must still count
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\My Files\\", "\"C:\\My Files\\\\\""},  // the trailing backslash must not eat the quote
      {"a\\\"b", "\"a\\\\\\\"b\""},                // backslashes before a quote are doubled, plus one
      {"a\\\\b c", "\"a\\\\b c\""},                // backslashes elsewhere stay as they are
      {"/select,C:\\下载\\a b.iso", "\"/select,C:\\下载\\a b.iso\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteWindowsArgument(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLineTest, ProgramNameIsQuotedWithoutEscapes) {
  EXPECT_EQ(WindowsCommandLine({"powershell", "-NoProfile", "-File", "C:\\Temp\\dudazaz-setup-1.ps1"}),
            "powershell -NoProfile -File C:\\Temp\\dudazaz-setup-1.ps1");
  EXPECT_EQ(WindowsCommandLine({"C:\\Program Files\\Kelto\\app.exe", "x y"}),
            "\"C:\\Program Files\\Kelto\\app.exe\" \"x y\"");
  EXPECT_EQ(WindowsCommandLine({"app.exe", ""}), "app.exe \"\"");
}

TEST(SelfDeleteCommandTest, QuotesBothPathsForTheCommandInterpreter) {
  EXPECT_EQ(SelfDeleteCommand("C:\\Users\\张 三\\Kelto\\卸载.exe", "C:\\Users\\张 三\\Kelto"),
            "cmd.exe /c ping -n 2 127.0.0.1 >nul & del /f /q \"C:\\Users\\张 三\\Kelto\\卸载.exe\" & "
            "rmdir \"C:\\Users\\张 三\\Kelto\" 2>nul");
}

}  // namespace
}  // namespace kelto::platform
