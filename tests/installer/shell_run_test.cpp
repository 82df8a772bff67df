// Running the Windows shortcut scripts: the temporary script file and the
// hidden run, checked here with stand-in programs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>

#include "base/path.h"
#include "installer/shell_integration.h"
#include "support/temp_dir.h"

namespace kelto {
namespace {

// The UTF-8 byte order mark. Windows PowerShell reads a script file without one in the system's
// legacy code page, which would garble the Chinese shortcut names.
constexpr char kBom[] = "\xEF\xBB\xBF";

// A private temporary folder ($TMPDIR) for the test's lifetime, so that the
// script files left or removed can be counted.
class ShellRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must exist before TMPDIR names it, since the scripts are created directly inside
    // it.
    std::filesystem::create_directories(FsPath(tmp()));
    // An optional keeps "was not set" apart from "was set to nothing", so TearDown can put back
    // either state.
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  std::string tmp() const { return dir_.file("tmp"); }
  std::vector<std::string> tmpEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(tmp()))) {
      names.push_back(PathText(entry.path().filename()));
    }
    return names;
  }

  // A stand-in for PowerShell: records its arguments and a copy of the file
  // named by its fifth one beside itself, then exits with `status`.
  std::string fakePowerShell(int status) const {
    // The fifth argument is the script path, after -NoProfile, -ExecutionPolicy, Bypass and -File.
    // It has to be copied during the run, since the original is gone by the time the test can
    // look.
    std::string path = dir_.write("powershell",
                                  "#!/bin/sh\n"
                                  "here=$(dirname \"$0\")\n"
                                  "printf '%s\\n' \"$@\" > \"$here/args\"\n"
                                  "cp \"$5\" \"$here/seen\"\n"
                                  "exit " +
                                      std::to_string(status) + "\n");
    // The file must be executable, or the run would fail at the start instead of returning
    // `status`.
    std::filesystem::permissions(FsPath(path), std::filesystem::perms::owner_all);
    return path;
  }

  testing::TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(ShellRunTest, TempScriptIsANewMarkedFileNamedAsASetupScript) {
  // Holds quotes, a backslash, a line break and non-ASCII text, so any conversion or escaping on
  // the way to the file would show.
  const std::string script = "$ws = 'D:\\Team''s Apps'\n高速";
  Result<std::string> first = writeTempScript(script);
  Result<std::string> second = writeTempScript(script);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(second.ok()) << second.error().message();

  // The same script written twice must give two files, so one run cannot overwrite another's.
  EXPECT_NE(*first, *second);
  for (const std::string& path : {*first, *second}) {
    // Compares the folders themselves rather than their spelling, so a symbolic link in the path
    // does not matter.
    EXPECT_TRUE(std::filesystem::equivalent(FsPath(DirName(path)), FsPath(tmp()))) << path;
    EXPECT_TRUE(std::regex_match(BaseName(path), std::regex(R"(dudazaz-setup-[0-9]+\.ps1)"))) << path;
    EXPECT_EQ(dir_.read("tmp/" + BaseName(path)), kBom + script);
  }
}

TEST_F(ShellRunTest, TempScriptFailsWhenTheTemporaryFolderIsUnusable) {
  // A path below a plain file can never be a folder, so creating the script there fails whatever
  // the user's permissions are.
  std::string file = dir_.write("plain", "");
  ::setenv("TMPDIR", JoinPath(file, "below").c_str(), 1);
  EXPECT_FALSE(writeTempScript("x").ok());
}

TEST_F(ShellRunTest, RunHiddenSucceedsOnlyOnStatusZero) {
  // `$$` stays the main shell's process id even inside the command substitution, so the links read
  // are those of the program itself and not of the pipe that captures readlink. Status 9 reports a
  // descriptor that is not /dev/null.
  const char* nullStdio = "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 9; done";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string error;  // empty: success
  };
  // With `sh -c`, the argument after the command text becomes `$0`. That is why an extra "sh"
  // precedes the argument that is checked as `$1`.
  const Case cases[] = {
      {"true", {}, ""},
      {"false", {}, "exit status 1"},
      {"sh", {"-c", "exit 200"}, "exit status 200"},
      // Each argument arrives whole, spaces and quotes included.
      {"sh", {"-c", "[ \"$1\" = \"a 'b' c\" ] || exit 4", "sh", "a 'b' c"}, ""},
      // Whatever the program prints goes nowhere.
      {"sh", {"-c", nullStdio}, ""},
  };
  for (const Case& c : cases) {
    Result<void> ran = runHidden(c.program, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(ran.ok()) << c.program << " " << (c.args.empty() ? "" : c.args.back()) << ": "
                            << ran.error().message();
    } else {
      ASSERT_FALSE(ran.ok()) << c.program;
      EXPECT_EQ(ran.error().message(), c.error);
    }
  }
}

TEST_F(ShellRunTest, RunHiddenNamesTheCauseWhenTheProgramIsMissing) {
  Result<void> ran = runHidden("kelto-no-such-program", {"-File", "x"});
  ASSERT_FALSE(ran.ok());
  const std::string& message = ran.error().message();
  // The message must hold both the program's name and the system's reason; an exit status alone
  // would not tell a missing program from a failing one.
  EXPECT_NE(message.find("kelto-no-such-program"), std::string::npos) << message;
  EXPECT_NE(message.find("No such file"), std::string::npos) << message;
}

TEST_F(ShellRunTest, ScriptRunsThroughPowerShellFromAFileThatIsThenDeleted) {
  const std::string script = "$s.Save()\n'引号'";
  std::string powershell = fakePowerShell(0);
  Result<void> ran = runPowerShellScript(script, powershell);
  ASSERT_TRUE(ran.ok()) << ran.error().message();

  std::string args = dir_.read("args");
  std::smatch m;
  // The dot does not match a line break, so the group captures exactly one argument line, and any
  // extra argument makes the whole match fail.
  ASSERT_TRUE(std::regex_match(args, m, std::regex("-NoProfile\n-ExecutionPolicy\nBypass\n-File\n(.*)\n"))) << args;
  EXPECT_TRUE(std::regex_match(BaseName(m[1].str()), std::regex(R"(dudazaz-setup-[0-9]+\.ps1)"))) << m[1];
  EXPECT_EQ(dir_.read("seen"), kBom + script);
  EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(ShellRunTest, FailedScriptRunIsReturnedAndItsFileStillDeleted) {
  Result<void> failed = runPowerShellScript("x", fakePowerShell(5));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "exit status 5");
  EXPECT_TRUE(tmpEntries().empty());

  // Here the program never starts, yet no script file may be left in the temporary folder.
  Result<void> missing = runPowerShellScript("x", "kelto-no-such-powershell");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("kelto-no-such-powershell"), std::string::npos);
  EXPECT_TRUE(tmpEntries().empty());
}

}  // namespace
}  // namespace kelto
