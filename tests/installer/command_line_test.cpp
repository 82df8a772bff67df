/*
 * Runs parseCommandLine over argument lists and compares the outcome, options, message and exit
 * status it returns. A list ends in one of three outcomes: Run with filled options, Help with the
 * usage text and status 0, or Invalid with a complaint above the usage and status 2. The program
 * name is passed separately, so the lists hold just the arguments that follow it.
 */
#include "installer/command_line.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

using Outcome = ParsedCommandLine::Outcome;

// One accepted argument list and the options it must give. The row with no arguments pins the
// defaults: both switches off and an empty folder.
struct RunCase {
  std::vector<std::string> args;
  bool silent;
  std::string dir;
  bool noDesktop;
};

// A value starts after the first "=", so "-dir=a=b" gives "a=b", and a repeated option keeps its
// last value. A plain argument, "-" or "--" ends parsing without an error, which is why the
// "-silent" after "--" leaves the switch off.
TEST(CommandLineTest, OptionsInTheirForms) {
  const RunCase cases[] = {
      {{}, false, "", false},
      {{"-silent"}, true, "", false},
      {{"--silent", "--no-desktop"}, true, "", true},
      {{"-dir=D:\\Tools"}, false, "D:\\Tools", false},
      {{"-dir", "/opt/k elto"}, false, "/opt/k elto", false},
      {{"--dir", "-silent"}, false, "-silent", false},  // a text option takes the next argument as it is
      {{"-dir="}, false, "", false},
      {{"-dir=a=b"}, false, "a=b", false},
      {{"-silent=true", "-no-desktop=F"}, true, "", false},
      {{"-silent=0"}, false, "", false},
      {{"-silent", "false"}, true, "", false},  // never a switch's value: parsing stops there
      {{"-silent", "x", "-no-desktop"}, true, "", false},
      {{"--", "-silent"}, false, "", false},
      {{"-", "-silent"}, false, "", false},
      {{"-dir", "a", "-dir", "b"}, false, "b", false},
  };
  for (const RunCase& c : cases) {
    ParsedCommandLine parsed = parseCommandLine(c.args, "installer");
    std::string shown = ::testing::PrintToString(c.args);
    // A rejected list ends the test here, with the parser's own message shown, before its options
    // are compared.
    ASSERT_EQ(parsed.outcome, Outcome::Run) << shown << ": " << parsed.message;
    EXPECT_EQ(parsed.options.silent, c.silent) << shown;
    EXPECT_EQ(parsed.options.dir, c.dir) << shown;
    EXPECT_EQ(parsed.options.noDesktop, c.noDesktop) << shown;
  }
}

TEST(CommandLineTest, EverySwitchValueSpelling) {
  for (const char* on : {"1", "t", "T", "true", "True", "TRUE"}) {
    EXPECT_TRUE(parseCommandLine({std::string("-silent=") + on}, "installer").options.silent) << on;
  }
  // Off is also the default, so the value alone would not show that the spelling was understood;
  // the outcome check does that.
  for (const char* off : {"0", "f", "F", "false", "False", "FALSE"}) {
    ParsedCommandLine parsed = parseCommandLine({std::string("-silent=") + off}, "installer");
    EXPECT_EQ(parsed.outcome, Outcome::Run) << off;
    EXPECT_FALSE(parsed.options.silent) << off;
  }
}

TEST(CommandLineTest, HelpPrintsTheUsageAndEndsWithZero) {
  const std::string usage =
      "Usage of installer:\n"
      "  -dir string\n"
      "    \t指定安装目录\n"
      "  -no-desktop\n"
      "    \t不创建桌面快捷方式\n"
      "  -silent\n"
      "    \t静默安装（不显示界面）\n";
  // Options are listed by name in alphabetical order, with the description on its own line after
  // four spaces and a tab.
  EXPECT_EQ(usageText("installer"), usage);
  for (const char* help : {"-h", "--h", "-help", "--help"}) {
    // Parsing stops at the help option: the unknown "-bogus" behind it must not turn the outcome
    // into Invalid.
    ParsedCommandLine parsed = parseCommandLine({"-silent", help, "-bogus"}, "installer");
    EXPECT_EQ(parsed.outcome, Outcome::Help) << help;
    EXPECT_EQ(parsed.exitStatus(), 0);
    EXPECT_EQ(parsed.message, usage);
  }
}

// Complaints about a known or unknown option name it with one dash, so "--nodesktop" is reported
// as "-nodesktop"; bad syntax is quoted as typed.
TEST(CommandLineTest, ComplaintsEndWithTwoAndTheUsage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-Silent"}, "flag provided but not defined: -Silent"},
      {{"-silent", "--nodesktop"}, "flag provided but not defined: -nodesktop"},
      {{"-silent=yes"}, "invalid boolean value \"yes\" for -silent: parse error"},
      {{"-no-desktop="}, "invalid boolean value \"\" for -no-desktop: parse error"},
      {{"-dir"}, "flag needs an argument: -dir"},
      {{"---silent"}, "bad flag syntax: ---silent"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& [args, complaint] : cases) {
    // A name other than "installer" shows that the usage heading follows the argument.
    ParsedCommandLine parsed = parseCommandLine(args, "setup");
    EXPECT_EQ(parsed.outcome, Outcome::Invalid) << complaint;
    EXPECT_EQ(parsed.exitStatus(), 2);
    EXPECT_EQ(parsed.message, complaint + "\n" + usageText("setup"));
  }
}

}  // namespace
}  // namespace kelto
