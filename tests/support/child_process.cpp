/*
 * Runs a program through posix_spawn with its output going to files, and turns its end into one
 * number. A failed start leaves pid_ at -1, and Signal, Wait and the destructor then touch no
 * process. status_ stays negative until Wait has reaped the child; after that nothing is
 * signalled, since the system may reuse the pid. Output is read afresh on each call, so it is sure
 * to be whole only once the child has ended.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace kelto::testing {

namespace {
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A missing or empty file inserts nothing, which gives an empty string.
  out << in.rdbuf();
  return out.str();
}
}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputDir,
                           const std::vector<std::string>& env) {
  static int counter = 0;
  // The pid separates test processes that share a folder, the counter the children of one process.
  std::string stem = outputDir + "/child-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  stdoutPath_ = stem + ".out";
  stderrPath_ = stem + ".err";

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The inherited environment, less the names `env` sets anew.
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& mine : env) replaced = replaced || nameOf(mine) == nameOf(*e);
    if (!replaced) envStrings.emplace_back(*e);
  }
  for (const std::string& e : env) envStrings.push_back(e);
  std::vector<char*> envp;
  // Pointers are taken once envStrings is complete, because growing it could move the strings.
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    // Reaps the killed child, which would otherwise remain a zombie.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void ChildProcess::Signal(int sig) {
  if (pid_ > 0 && status_ < 0) ::kill(pid_, sig);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (status_ >= 0) return status_;
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Exit code 3 gives 3, SIGKILL gives 128 + 9 = 137; neither is negative, so status_ also
      // marks the child as reaped.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is left alone, so a later Wait can try again.
  return -1;
}

std::string ChildProcess::Stdout() const { return readAll(stdoutPath_); }
std::string ChildProcess::Stderr() const { return readAll(stderrPath_); }

}  // namespace kelto::testing
