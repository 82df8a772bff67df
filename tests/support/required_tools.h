#pragma once

// Tests that need a program or a right the machine may lack (nginx, Xvfb,
// xdotool, ImageMagick, xclip, root to mount a tmpfs). Where a developer runs
// them, a missing tool skips the test with a hint; under CI (CI=true, set by
// .ci/run) it fails the test instead, because CI installs everything and a
// skipped test there would pass without having run.
//
//   KELTO_SKIP_WITHOUT_PROGRAM("xdotool");
//   if (!mounted) KELTO_SKIP_FOR_MISSING_TOOL("cannot mount a tmpfs: " << why);

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/path.h"
#include "base/strings.h"

namespace kelto::testing {

// The CI variable as CI services set it: anything but empty, "0" or "false".
inline bool RunningUnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string_view(ci) != "0" && std::string_view(ci) != "false";
}

// The full path of `program` found on PATH, or "" when it is not there.
inline std::string FindProgram(std::string_view program) {
  const char* path = std::getenv("PATH");
  for (std::string_view dir : Split(path ? path : "/usr/bin:/bin", ':')) {
    if (dir.empty()) continue;
    std::string candidate = JoinPath(dir, program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace kelto::testing

// Skips the current test with `message` (a stream expression), or fails it
// under CI. Use in the test body or in SetUp.
#define KELTO_SKIP_FOR_MISSING_TOOL(message)                                                   \
  do {                                                                                         \
    if (::kelto::testing::RunningUnderCI()) {                                                  \
      GTEST_FAIL() << message << " (CI=true: every tool the tests need must be installed)"; \
    }                                                                                          \
    GTEST_SKIP() << message;                                                                   \
  } while (0)

#define KELTO_SKIP_WITHOUT_PROGRAM(program)                                                            \
  do {                                                                                                 \
    if (::kelto::testing::FindProgram(program).empty()) {                                              \
      KELTO_SKIP_FOR_MISSING_TOOL(program << " is not installed (scripts/setup.sh installs it)");     \
    }                                                                                                  \
  } while (0)
