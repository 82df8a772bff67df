// A library that tests preload into kelto-get (LD_PRELOAD) to make its file
// system misbehave at a chosen moment, so that a test can aim at a step of a
// progress save instead of hoping a random kill lands in one. Configured by
// the environment of the process, read once when the library loads:
//
//   KELTO_KILL_AT_SAVE=N,STEP   the process kills itself (SIGKILL) in its Nth
//       progress save (counted from 1: a file whose name contains
//       ".progress.json" opened for writing begins a save), at STEP:
//         open     right after the file was opened (created or truncated)
//         write    after half of the first write to it
//         rename   just before a rename onto a ".progress.json" name
//         renamed  just after that rename
//   KELTO_SLOW_DATA_WRITES=MS   every positional write (the data file's) first
//       sleeps MS milliseconds, as on a slow disk.
//   KELTO_FAIL_DATA_SYNC=1   every fdatasync (the data file's flush) fails with
//       EIO, as on a device that lost written data.
//   KELTO_SLOW_DATA_SYNC=MS   every fdatasync first sleeps MS milliseconds.
//   KELTO_IO_LOG=PATH   appends a line to PATH for each positional write
//       ("pwrite TID"), each fdatasync as it begins and ends ("fdatasync TID
//       begin", "fdatasync TID end RESULT") and each rename onto a
//       ".progress.json" name ("rename TID NAME"), TID being the calling
//       thread's id, so that a test sees the order in which they happened.
//
// Without these variables every call goes straight through. Built without
// sanitizers: it runs inside programs built with any of them.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

enum class Step { None, Open, Write, Rename, Renamed };

struct Settings {
  int killAtSave = 0;  // 0: never
  Step step = Step::None;
  long slowWriteMillis = 0;
  bool failDataSync = false;
  long slowSyncMillis = 0;
  const char* logPath = nullptr;
};

Settings readSettings() {
  Settings s;
  if (const char* kill = std::getenv("KELTO_KILL_AT_SAVE")) {
    char step[16] = {};
    if (std::sscanf(kill, "%d,%15s", &s.killAtSave, step) == 2) {
      if (std::strcmp(step, "open") == 0) s.step = Step::Open;
      if (std::strcmp(step, "write") == 0) s.step = Step::Write;
      if (std::strcmp(step, "rename") == 0) s.step = Step::Rename;
      if (std::strcmp(step, "renamed") == 0) s.step = Step::Renamed;
    }
    if (s.step == Step::None) s.killAtSave = 0;
  }
  if (const char* slow = std::getenv("KELTO_SLOW_DATA_WRITES")) s.slowWriteMillis = std::atol(slow);
  if (const char* fail = std::getenv("KELTO_FAIL_DATA_SYNC")) s.failDataSync = std::strcmp(fail, "1") == 0;
  if (const char* slow = std::getenv("KELTO_SLOW_DATA_SYNC")) s.slowSyncMillis = std::atol(slow);
  s.logPath = std::getenv("KELTO_IO_LOG");
  return s;
}

const Settings& settings() {
  static const Settings s = readSettings();
  return s;
}

std::atomic<int> savesBegun{0};
// The descriptor of the aimed save's file while its first write is awaited.
std::atomic<int> aimedFd{-1};
std::atomic<bool> aimedSaveBegun{false};

bool isProgressName(const char* path) { return path != nullptr && std::strstr(path, ".progress.json") != nullptr; }

[[noreturn]] void killSelf() {
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Counts a save that opened `fd` for `path` and kills there when aimed at.
int afterOpen(const char* path, int flags, int fd) {
  const Settings& s = settings();
  if (fd < 0 || s.killAtSave == 0 || !isProgressName(path) || (flags & (O_WRONLY | O_RDWR)) == 0) return fd;
  int n = ++savesBegun;
  if (n != s.killAtSave) return fd;
  aimedSaveBegun = true;
  if (s.step == Step::Open) killSelf();
  if (s.step == Step::Write) aimedFd = fd;
  return fd;
}

bool aimedRename(const char* to) { return aimedSaveBegun && isProgressName(to); }

int modeOf(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, int) : 0; }

// One line per call, appended whole (O_APPEND), through system calls so that
// the log's own writes are not logged.
void logLine(const std::string& what) {
  static const int fd = settings().logPath == nullptr
                            ? -1
                            : static_cast<int>(::syscall(SYS_openat, AT_FDCWD, settings().logPath,
                                                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd < 0) return;
  std::string line = what + "\n";
  ::syscall(SYS_write, fd, line.data(), line.size());
}

std::string tid() { return std::to_string(::syscall(SYS_gettid)); }

void sleepMillis(long ms) {
  if (ms <= 0) return;
  timespec wait{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&wait, &wait) != 0) {
  }
}

void slowDown() {
  if (settings().logPath != nullptr) logLine("pwrite " + tid());
  sleepMillis(settings().slowWriteMillis);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = modeOf(flags, args);
  va_end(args);
  static auto next = real<int (*)(const char*, int, ...)>("open");
  return afterOpen(path, flags, next(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = modeOf(flags, args);
  va_end(args);
  static auto next = real<int (*)(const char*, int, ...)>("open64");
  return afterOpen(path, flags, next(path, flags, mode));
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = modeOf(flags, args);
  va_end(args);
  static auto next = real<int (*)(int, const char*, int, ...)>("openat");
  return afterOpen(path, flags, next(dir, path, flags, mode));
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = modeOf(flags, args);
  va_end(args);
  static auto next = real<int (*)(int, const char*, int, ...)>("openat64");
  return afterOpen(path, flags, next(dir, path, flags, mode));
}

ssize_t write(int fd, const void* data, size_t size) {
  static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd >= 0 && fd == aimedFd.load() && size > 1) {
    next(fd, data, size / 2);
    killSelf();
  }
  return next(fd, data, size);
}

int rename(const char* from, const char* to) {
  static auto next = real<int (*)(const char*, const char*)>("rename");
  if (aimedRename(to) && settings().step == Step::Rename) killSelf();
  if (settings().logPath != nullptr && isProgressName(to)) logLine("rename " + tid() + " " + to);
  int result = next(from, to);
  if (aimedRename(to) && settings().step == Step::Renamed) killSelf();
  return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
  if (aimedRename(to) && settings().step == Step::Rename) killSelf();
  if (settings().logPath != nullptr && isProgressName(to)) logLine("rename " + tid() + " " + to);
  int result = next(fromDir, from, toDir, to);
  if (aimedRename(to) && settings().step == Step::Renamed) killSelf();
  return result;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  slowDown();
  return next(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  static auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  slowDown();
  return next(fd, data, size, offset);
}

int fdatasync(int fd) {
  static auto next = real<int (*)(int)>("fdatasync");
  const bool logged = settings().logPath != nullptr;
  if (logged) logLine("fdatasync " + tid() + " begin");
  sleepMillis(settings().slowSyncMillis);
  int result = -1;
  if (settings().failDataSync) {
    errno = EIO;
  } else {
    result = next(fd);
  }
  int error = errno;
  if (logged) logLine("fdatasync " + tid() + " end " + std::to_string(result));
  errno = error;
  return result;
}

}  // extern "C"
