#include "console.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kelto {

namespace {
std::atomic<bool> interrupted{false};
}  // namespace

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void CatchInterrupts() {
  // Blocked in every thread (threads inherit the mask), taken by one waiter.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) interrupted = true;
  }).detach();
}

bool InterruptRequested() { return interrupted; }

}  // namespace kelto
