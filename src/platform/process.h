#pragma once

// Starting other programs. Arguments are passed one by one, never through a
// shell, so no text of ours or the user's is ever parsed as a command.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelto::platform {

struct ProcessOptions {
  std::string workingDir;  // empty: the caller's
  bool hideWindow = false; // Windows: hidden window, CREATE_NO_WINDOW; ignored elsewhere
  bool nullStdio = false;   // standard input, output and error on the null device
};

// Starts argv[0] (looked up in PATH when it has no separator) with the other
// arguments and returns without waiting. The child runs in a session of its
// own, so it outlives this process.
Result<void> StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts argv like StartProcess and waits for it; returns its exit status
// (128 + signal number when it was killed).
Result<int> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts argv like StartProcess and waits at most `timeout` for it: its exit
// status, or nothing when it still runs then (it goes on running on its own).
Result<std::optional<int>> RunProcessFor(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                         const ProcessOptions& options = {});

// Windows only: starts `program` (looked up in PATH) with `commandLine` as its
// whole command line, passed as it stands, not quoted again; for cmd.exe,
// which reads its command line by rules of its own. Returns without waiting.
Result<void> StartCommandLine(const std::string& program, const std::string& commandLine,
                              const ProcessOptions& options = {});

// Standard input and output carry bytes as they are (Windows would otherwise
// turn line ends); nothing to do elsewhere.
void UseBinaryStdio();

// Absolute path of the running program.
Result<std::string> CurrentExecutablePath();

}  // namespace kelto::platform
