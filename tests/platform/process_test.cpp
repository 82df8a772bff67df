/*
 * Starts small real programs, mostly through sh, and checks how arguments, exit statuses, time
 * limits and standard streams are passed on.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

TEST(ProcessTest, RunPassesArgumentsVerbatimWithoutAShell) {
  // After the -c script, the next "sh" becomes $0 and the odd text becomes $1. The relative
  // out.txt lands in the working folder given, where a "pwned" file would appear as well.
  testing::TempDir dir;
  // A shell would expand these; passed as one argument each they arrive as written.
  Result<int> status = RunProcess({"sh", "-c", "printf '%s' \"$1\" > out.txt", "sh", "$(touch pwned) `id` ; *"},
                                  {.workingDir = dir.path()});
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(dir.read("out.txt"), "$(touch pwned) `id` ; *");
  EXPECT_FALSE(dir.exists("pwned"));
}

TEST(ProcessTest, ExitStatusAndMissingProgram) {
  Result<int> status = RunProcess({"sh", "-c", "exit 3"});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 3);
  // A program that cannot be found is an error, not an exit status; an empty argument list names
  // no program and fails too.
  EXPECT_FALSE(RunProcess({"kelto-no-such-program"}).ok());
  EXPECT_FALSE(StartProcess({}).ok());
}

TEST(ProcessTest, RunForGivesTheStatusOrLeavesALongRunToItself) {
  using namespace std::chrono_literals;
  // The outer result tells whether the program could be run, the inner optional whether it ended
  // in time. 10 seconds is only a limit, as the wait ends with the program.
  Result<std::optional<int>> quick = RunProcessFor({"sh", "-c", "exit 4"}, 10s);
  ASSERT_TRUE(quick.ok());
  EXPECT_EQ(*quick, std::optional<int>(4));

  // Still running when the wait ends; it finishes on its own afterwards.
  ProcessOptions quiet;
  quiet.nullStdio = true;  // holds none of the test runner's pipes
  Result<std::optional<int>> slow = RunProcessFor({"sleep", "2"}, 50ms, quiet);
  ASSERT_TRUE(slow.ok());
  EXPECT_FALSE(slow->has_value());
  EXPECT_FALSE(RunProcessFor({"kelto-no-such-program"}, 1s).ok());
}

TEST(ProcessTest, NullStdioPutsAllThreeStreamsOnTheNullDevice) {
  // $$ stays the main shell's process number even inside $(...), so the streams looked at are the
  // shell's own and not the pipe that readlink writes to.
  const char* script =
      "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 1; done; exit 0";
  ProcessOptions options;
  options.nullStdio = true;
  Result<int> status = RunProcess({"sh", "-c", script}, options);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(*status, 0);
}

TEST(ProcessTest, CurrentExecutablePathIsThisTestProgram) {
  Result<std::string> self = CurrentExecutablePath();
  ASSERT_TRUE(self.ok());
  // Only the program's name is compared, as its folder depends on the build.
  EXPECT_NE(self->find("kelto_platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace kelto::platform
