// Start-up, memory and scrolling of the window with a long download list.
//
//   kelto_ui_list_bench [--entries N] [--program PATH]
//       on the display in $DISPLAY (bench/ui_list.sh starts Xvfb)
//
// Fills the download list of a temporary home with N downloads (default
// 10000: 95 % completed, each with its file on disk; 4 % failed; 1 % paused,
// each with its data file and sidecar). With --program, starts that
// KeltoDownloader on it and measures the time until its window is on screen
// and its resident memory then. Then opens the window in this process, as the
// program does, and measures the time from opening the settings to the first
// frame on screen (with the part spent restoring the list), resident memory,
// and the frames while the list is scrolled down with the mouse wheel
// (xdotool): their intervals and the process's CPU.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "config/config.h"
#include "downloader/engine/engine.h"
#include "downloader/sidecar/progress.h"
#include "gui/app.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tasklist/list_store.h"
#include "ui/window.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kelto::Format;
const Clock::time_point kStart = Clock::now();

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string fakeHome() {
  std::filesystem::path home = std::filesystem::temp_directory_path() / Format("kelto-ui-list-bench-%d", getpid());
  std::filesystem::create_directories(home / "Downloads");
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  return home.string();
}

// The list of `count` downloads, with the files they name.
bool fillList(int count, const std::string& downloads) {
  kelto::Result<std::string> settings = kelto::configDir();
  if (!settings) return false;
  kelto::OpenedList opened = kelto::OpenList(*settings);
  if (!opened.store) {
    std::fprintf(stderr, "%s\n", opened.notice.c_str());
    return false;
  }
  std::vector<kelto::ListChange> entries;
  for (int i = 1; i <= count; ++i) {
    kelto::ListEntry e;
    e.key = i;
    e.url = Format("http://mirror.example.com/pub/releases/%d/debian-live-12-amd64-%d.iso", i, i);
    e.saveDir = downloads;
    e.fileName = Format("debian-live-12-amd64-%d（测试文件）.iso", i);
    e.filePath = kelto::JoinPath(downloads, e.fileName);
    e.connections = 16;
    e.size = 4096;
    e.addedAt = 1'780'000'000'000 + i;
    e.activeTime = 12'000'000'000;
    if (i % 100 == 0) {
      e.state = kelto::ListState::Paused;
      e.downloaded = 1024;
      e.lastSpeed = 1 << 20;
      kelto::Progress sidecar;
      sidecar.URL = e.url;
      sidecar.FileName = e.fileName;
      sidecar.FilePath = e.filePath;
      sidecar.FileSize = e.size;
      sidecar.SupportsRange = true;
      sidecar.Threads = 1;
      sidecar.Chunks = {{0, e.size - 1, e.downloaded}};
      if (!kelto::platform::WriteFile(e.filePath, std::string(1024, 'x')) || !sidecar.Save()) return false;
    } else if (i % 25 == 0) {
      e.state = kelto::ListState::Failed;
      e.error = "校验失败：MD5 不一致（服务器 Content-MD5=0123456789abcdef0123456789abcdef，本地=fedcba9876543210fedcba9876543210）";
    } else {
      e.state = kelto::ListState::Completed;
      e.downloaded = e.size;
      e.digestAlgorithm = "MD5";
      e.digest = "0123456789abcdef0123456789abcdef";
      e.digestChecked = true;
      e.digestSource = "Content-MD5";
      e.finishedAt = e.addedAt + 1000;
      if (!kelto::platform::WriteFile(e.filePath, "")) return false;
    }
    entries.push_back(std::move(e));
  }
  kelto::Result<void> written = opened.store->Apply(entries);
  if (!written) std::fprintf(stderr, "%s\n", written.error().message().c_str());
  return written.ok();
}

// Resident memory of a process, "VmRSS" or "VmHWM" (peak), in MiB.
double memoryMiB(const char* field, const std::string& pid = "self") {
  std::FILE* f = std::fopen(("/proc/" + pid + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, std::strlen(field)) == 0) kib = std::atof(line + std::strlen(field) + 1);
  }
  std::fclose(f);
  return kib / 1024;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Whether a window titled "Kelto…" is on the screen.
bool windowShown() {
  std::FILE* p = popen("xdotool search --onlyvisible --name Kelto 2>/dev/null", "r");
  if (!p) return false;
  char buf[64];
  bool found = std::fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  return found;
}

// Starts the program on the filled list: the time until its window shows,
// and its resident memory two seconds later.
void measureProgram(const char* program, int count) {
  char* args[] = {const_cast<char*>(program), nullptr};
  const Clock::time_point started = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, program, nullptr, nullptr, args, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program);
    return;
  }
  double shownMs = -1;
  while (msSince(started) < 30000) {
    if (windowShown()) {
      shownMs = msSince(started);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double rss = memoryMiB("VmRSS", std::to_string(pid));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::printf("KeltoDownloader with a list of %d downloads\n", count);
  std::printf("  start of the program to its window on screen: %8.1f ms\n", shownMs);
  std::printf("  resident memory two seconds later:            %8.1f MiB\n", rss);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10000;
  const char* program = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--entries") == 0) count = std::max(0, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--program") == 0) program = argv[i + 1];
  }
  const std::string home = fakeHome();
  const std::string downloads = kelto::JoinPath(home, "Downloads");
  if (!fillList(count, downloads)) return 1;
  if (program) measureProgram(program, count);
  const Clock::time_point programStart = Clock::now();  // what a start of the program does from here

  kelto::Config cfg = kelto::Load();
  auto engine = kelto::NewEngine(0);
  kelto::App app("io.kelto.bench");
  const Clock::time_point built = Clock::now();
  auto window = kelto::MainWindow::NewMainWindow(app, *engine, cfg);
  const double restoreMs = msSince(built);
  kelto::MainWindow* w = window.get();

  std::atomic<int> frames{0};
  std::atomic<bool> scrolling{false};
  double firstFrameMs = 0;
  std::vector<double> frameMs;  // GUI thread only
  Clock::time_point lastFrame;
  w->win.SetContent([&](kelto::Gui& gui) {
    const Clock::time_point now = Clock::now();
    if (scrolling && frames > 0) frameMs.push_back(std::chrono::duration<double, std::milli>(now - lastFrame).count());
    lastFrame = now;
    w->Draw(gui);
    // Frame 1 is drawn hidden; frame 2 is the first one shown.
    if (++frames == 2) firstFrameMs = msSince(programStart);
  });

  double rssFirst = 0, cpuScroll = 0, scrollSeconds = 0;
  std::thread driver([&] {
    while (frames < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // settled
    rssFirst = memoryMiB("VmRSS");
    // The wheel over the middle of the window (centred on the screen): 900
    // steps scroll about 600 cards down, so that a list of 1,000 and one of
    // 10,000 scroll alike and every frame shows new cards.
    const int steps = 900;
    const double cpuBefore = cpuSeconds();
    const Clock::time_point before = Clock::now();
    scrolling = true;
    (void)kelto::platform::RunProcess({"xdotool", "mousemove", "640", "500", "click", "--repeat",
                                       std::to_string(steps), "--delay", "8", "5"});
    scrolling = false;
    scrollSeconds = std::chrono::duration<double>(Clock::now() - before).count();
    cpuScroll = cpuSeconds() - cpuBefore;
    app.Post([w] { w->win.RequestClose(); });
  });
  kelto::Result<void> ran = w->ShowAndRun();
  driver.join();
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().message().c_str());
    return 1;
  }
  std::printf("the window in this process, a list of %d downloads (%d completed, %d failed, %d paused)\n", count,
              count - count / 25, count / 25 - count / 100, count / 100);
  std::printf("  settings opened to first frame:   %8.1f ms (of it window built and list restored: %.1f ms)\n",
              firstFrameMs, restoreMs);
  std::printf("  resident memory after the start:  %8.1f MiB (peak %.1f MiB)\n", rssFirst, memoryMiB("VmHWM"));
  std::printf("  scrolling 900 wheel steps:        %8.1f s, %zu frames; frame interval p50 %.1f ms, p99 %.1f ms, "
              "max %.1f ms; CPU %.0f %% of a core\n",
              scrollSeconds, frameMs.size(), percentile(frameMs, 0.5), percentile(frameMs, 0.99),
              percentile(frameMs, 1.0), 100 * cpuScroll / std::max(scrollSeconds, 1e-9));
  window.reset();
  engine.reset();
  std::filesystem::remove_all(home);
  return 0;
}
