#include "console.h"

#include <atomic>

#include <windows.h>

namespace kelto {

namespace {

std::atomic<bool> interrupted{false};

// The console shows our UTF-8 output as UTF-8 and reads the progress lines'
// escape sequences, from before main until the process ends; the code page
// belongs to the console, which outlives us, so the old one is put back.
// Set up at static initialisation because usage and error texts are written
// before anything else is called; this file is linked whenever the console
// functions are used.
class ConsoleSetup {
 public:
  ConsoleSetup() : oldOutputCodePage_(GetConsoleOutputCP()) {
    if (oldOutputCodePage_ != 0) SetConsoleOutputCP(CP_UTF8);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
      vtEnabled_ = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
                   SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
  ~ConsoleSetup() {
    if (oldOutputCodePage_ != 0) SetConsoleOutputCP(oldOutputCodePage_);
  }
  ConsoleSetup(const ConsoleSetup&) = delete;
  ConsoleSetup& operator=(const ConsoleSetup&) = delete;

  bool vtEnabled() const { return vtEnabled_; }

 private:
  UINT oldOutputCodePage_;  // 0 without a console
  bool vtEnabled_ = false;
};

const ConsoleSetup consoleSetup;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      interrupted = true;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this handler returns; waiting
      // here gives the main thread its few seconds to pause the downloads and
      // save their progress, after which main's return ends the process.
      interrupted = true;
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// A console that cannot read escape sequences (before Windows 10) gets the
// plain line-by-line output instead of redrawn lines.
bool StdoutIsTerminal() { return consoleSetup.vtEnabled(); }

void CatchInterrupts() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool InterruptRequested() { return interrupted; }

}  // namespace kelto
