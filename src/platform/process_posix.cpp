/*
 * Starts children with posix_spawnp and collects their exit statuses. The starting functions share
 * spawn and differ in who waits: StartProcess leaves it to a detached thread, RunProcess blocks,
 * and RunProcessFor polls until its deadline and then hands over to such a thread. A child must be
 * reaped just once, because its pid may belong to another process afterwards.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "base/path.h"

extern char** environ;

namespace kelto::platform {
namespace {

Result<pid_t> spawn(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) return Error("start process: no program given");
  std::vector<char*> args;
  // The pointers borrow the strings of `argv`, which must stay unchanged until the spawn call
  // returns.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Carried out in the child, so this process keeps its own working directory.
  if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  if (options.nullStdio) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // In a new session the child is also out of reach of the terminal's Ctrl-C.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  // Returns the error number itself instead of setting errno.
  int err = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return Errorf("fork/exec %s: %s", argv[0], std::strerror(err));
  return pid;
}

// A shell's way of telling an exit status: 128 + the signal for a killed child.
int exitStatus(int status) {
  // An exit with 3 gives 3; a child killed by signal 9 gives 137.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int waitStatus(pid_t pid) {
  int status = 0;
  // A signal handled by this thread can interrupt the wait, which then starts again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return exitStatus(status);
}

}  // namespace

Result<void> StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Result<pid_t> pid = spawn(argv, options);
  if (!pid.ok()) return pid.error();
  // Reap the child whenever it ends so that it leaves no zombie behind.
  std::thread([p = *pid] { waitStatus(p); }).detach();
  return {};
}

Result<int> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Result<pid_t> pid = spawn(argv, options);
  if (!pid.ok()) return pid.error();
  return waitStatus(*pid);
}

Result<std::optional<int>> RunProcessFor(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                         const ProcessOptions& options) {
  Result<pid_t> pid = spawn(argv, options);
  if (!pid.ok()) return pid.error();
  // The steady clock keeps the timeout right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Returns 0 at once while the child runs, which falls through to the deadline test.
    pid_t done = waitpid(*pid, &status, WNOHANG);
    if (done == *pid) return std::optional<int>(exitStatus(status));
    if (done < 0 && errno != EINTR) return Errorf("wait %s: %s", argv[0], std::strerror(errno));
    // Tested after the poll, so even a zero timeout looks at the child once. The sleep below means
    // the wait can overrun by about 20 ms.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running: reaped whenever it ends, as StartProcess does.
  std::thread([p = *pid] { waitStatus(p); }).detach();
  // A success holding no value: the caller can tell "still running" from a failed start, which is
  // an error.
  return std::optional<int>();
}

void UseBinaryStdio() {}

Result<std::string> CurrentExecutablePath() {
  // On Linux this link names the running program's file; with `ec` a failure is reported there
  // instead of thrown.
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Errorf("readlink /proc/self/exe: %s", ec.message());
  return PathText(self);
}

}  // namespace kelto::platform
