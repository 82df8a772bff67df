/*
 * Starts an Xvfb process, learns from a pipe which display number it took, and waits until a
 * client can open that display. The constructor does all of this; a failure leaves a text in
 * error_ and pid_ at -1, which is what ok() looks at. Both waits, for the number and for the first
 * answer, share one deadline of 60 seconds. stop() ends and reaps the process, for the destructor
 * and for a constructor that gives up.
 */
#include "support/x_server.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "support/required_tools.h"

extern char** environ;

namespace kelto::testing {
namespace {

using namespace std::chrono_literals;

// Whether a client can open `display`, through libX11 loaded at run time
// (the tests link no X library).
bool answers(const std::string& display) {
  // Loaded on the first call and kept for the later ones. A failed load is kept as well, so every
  // later call then returns false.
  static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return false;
  auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto close = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
  if (open == nullptr || close == nullptr) return false;
  void* d = open(display.c_str());
  if (d == nullptr) return false;
  close(d);
  return true;
}

}  // namespace

std::string XServer::BinaryPath() { return FindProgram("Xvfb"); }

XServer::XServer() {
  const std::string binary = BinaryPath();
  if (binary.empty()) {
    error_ = "Xvfb is not installed (scripts/setup.sh installs it)";
    return;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // The server writes the number it took to the pipe once it listens. It
  // must not reset when its last client leaves: a program started again
  // during the reset could not open the display.
  std::vector<std::string> argv = {binary, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                                   "-nolisten", "tcp", "-noreset"};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // pipe() sets no close-on-exec flag, so the write end stays open in the child under the number
  // given on its command line; only the read end is closed there.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    // posix_spawn returns its error code, so the text comes from `spawned` and not from errno.
    error_ = std::string("cannot start Xvfb: ") + std::strerror(spawned);
    return;
  }
  pid_ = pid;

  std::string number;
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  // Each poll ends after 100 ms at the latest, so the deadline is checked even when nothing is
  // written. The parent's write end is already closed, so a server that dies makes read() return 0
  // instead of blocking.
  for (bool done = false; !done && std::chrono::steady_clock::now() < giveUp;) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = ::read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') done = true;  // the end of the number, or the server ended
    if (n == 1 && c != '\n') number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not tell its display number";
    stop();
    return;
  }
  display_ = ":" + number;
  while (!answers(display_)) {
    // waitpid has reaped the process here, so pid_ is cleared: stop() must not signal a number the
    // system may have given to another process.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "Xvfb on " + display_ + " ended before it answered";
      return;
    }
    if (std::chrono::steady_clock::now() > giveUp) {
      error_ = "Xvfb on " + display_ + " does not answer";
      stop();
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

XServer::~XServer() { stop(); }

void XServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // A signal can interrupt the wait; without another try the ended server would stay a zombie.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace kelto::testing
