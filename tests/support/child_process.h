#pragma once

// A program started by a test, with its standard output and error captured in
// files, that the test can signal and wait for.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelto::testing {

class ChildProcess {
 public:
  // Starts argv with `env` added to the environment ("NAME=value" entries,
  // which replace inherited ones of the same name).
  ChildProcess(const std::vector<std::string>& argv, const std::string& outputDir,
               const std::vector<std::string>& env = {});
  // Kills the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void Signal(int sig);
  // Exit status, 128 + signal number when killed, or -1 after `timeout`.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));

  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string stdoutPath_, stderrPath_;
};

}  // namespace kelto::testing
