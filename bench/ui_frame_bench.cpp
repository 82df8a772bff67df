// Start-up, frame cost and CPU use of the downloader's window.
//
//   kelto_ui_bench            headless: fonts, first frame, frames with 1000 cards
//   kelto_ui_bench --window   on the display in $DISPLAY (e.g. under xvfb-run):
//                             start-up to the first frame on screen, and frames
//                             with 1000 cards drawn by OpenGL
//   kelto_ui_bench --downloads N [--seconds S] [--rate KIB] [--kelto-get PATH]
//                             on the display in $DISPLAY (bench/ui_cpu.sh starts
//                             Xvfb): CPU and frames of the idle window, then of
//                             N real downloads of 16 connections from a private
//                             nginx that sends each connection KIB KiB/s (256),
//                             then of the same with the pointer moving over the
//                             window all the time (xdotool); how steady the
//                             speed and remaining time on the cards are; and,
//                             with PATH, the CPU of the same downloads through
//                             kelto-get, the engine alone
//
// HOME points at a temporary folder so that no settings or unfinished
// downloads of the user are touched.

#include <fcntl.h>
#include <imgui.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "config/config.h"
#include "downloader/engine/engine.h"
#include "gui/app.h"
#include "gui/font_lookup.h"
#include "gui/fonts.h"
#include "support/nginx_fixture.h"
#include "support/temp_dir.h"
#include "ui/window.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

kelto::TaskSnapshot card(int i, int round) {
  kelto::TaskSnapshot s;
  s.ID = kelto::Format("task-%d", i);
  s.URL = kelto::Format("http://mirror.example.com/pub/releases/%d/debian-live-12-amd64-%d.iso", i, i);
  s.FileName = kelto::Format("debian-live-12-amd64-%d（测试文件）.iso", i);
  s.FilePath = "/tmp/" + s.FileName;
  s.FileSize = 3LL << 30;
  s.Downloaded = (static_cast<int64_t>(i) * 7919 + round * 1048576) % s.FileSize;
  s.Status = i % 3 == 0 ? kelto::StatusPaused : kelto::StatusDownloading;
  s.Speed = 1.5e6 + i + round;
  s.ETA = 35'000'000'000LL;
  s.Duration = 125'000'000'000LL;
  s.Threads = 16;
  return s;
}

void fakeHome() {
  std::filesystem::path home = std::filesystem::temp_directory_path() / "kelto-ui-bench-home";
  std::filesystem::create_directories(home / "Downloads");
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
}

int headless() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1000, 720);
  io.DeltaTime = 1.0f / 60;
  kelto::Theme().Apply(1, ImGui::GetStyle());

  Clock::time_point t = Clock::now();
  auto faces = kelto::FindFontFaces();
  if (!faces) {
    std::fprintf(stderr, "%s\n", faces.error().message().c_str());
    return 1;
  }
  auto fonts = kelto::FontSet::Open(*faces, 1, io.Fonts);
  if (!fonts) {
    std::fprintf(stderr, "%s\n", fonts.error().message().c_str());
    return 1;
  }
  (*fonts)->RebuildIfNeeded();
  io.FontDefault = (*fonts)->regular();
  double fontMs = msSince(t);

  kelto::Config cfg = kelto::Load();
  auto engine = kelto::NewEngine(0);
  kelto::App app("io.kelto.bench");
  auto window = kelto::MainWindow::NewMainWindow(app, *engine, cfg);
  kelto::Gui gui(fonts->get(), 1);
  auto frame = [&] {
    ImGui::NewFrame();
    gui.BeginFrame();
    window->Draw(gui);
    ImGui::Render();
    gui.BetweenFrames(nullptr);
  };
  frame();
  frame();  // the first frame's new glyphs are in the atlas from here on
  double firstFrameMs = msSince(kStart);

  t = Clock::now();
  for (int i = 1; i <= 1000; ++i) window->applySnapshot(card(i, 0));
  double addMs = msSince(t);
  frame();

  constexpr int kRounds = 50;
  t = Clock::now();
  for (int round = 1; round <= kRounds; ++round) {
    for (int i = 1; i <= 1000; ++i) window->applySnapshot(card(i, round));
  }
  double updateMs = msSince(t) / kRounds;

  constexpr int kFrames = 300;
  t = Clock::now();
  for (int i = 0; i < kFrames; ++i) frame();
  double frameMs = msSince(t) / kFrames;

  std::printf("headless (CPU side of ImGui, no OpenGL)\n");
  std::printf("  fonts found and first atlas built: %8.2f ms (%zu glyphs)\n", fontMs, (*fonts)->requestedCount());
  std::printf("  start of process to first frame:   %8.2f ms\n", firstFrameMs);
  std::printf("  1000 cards added (applySnapshot):  %8.2f ms\n", addMs);
  std::printf("  1000 card updates (one tick):      %8.2f ms\n", updateMs);
  std::printf("  frame with 1000 cards:             %8.3f ms\n", frameMs);
  window.reset();
  fonts->reset();
  ImGui::DestroyContext();
  return 0;
}

int onDisplay() {
  kelto::Config cfg = kelto::Load();
  auto engine = kelto::NewEngine(0);
  kelto::App app("io.kelto.bench");
  auto window = kelto::MainWindow::NewMainWindow(app, *engine, cfg);
  kelto::MainWindow* w = window.get();
  w->win.SetUpdateInterval(std::chrono::milliseconds(0));  // every posted update gets its frame

  int frames = 0;
  double firstFrameMs = 0;
  Clock::time_point measureStart;
  double frameMs = 0;
  constexpr int kMeasured = 300;
  w->win.SetContent([&](kelto::Gui& gui) {
    ++frames;
    // Frame 1 is drawn hidden; frame 2 is the first one shown.
    if (frames == 2) {
      firstFrameMs = msSince(kStart);
      for (int i = 1; i <= 1000; ++i) w->applySnapshot(card(i, 0));
    }
    if (frames == 10) measureStart = Clock::now();
    w->Draw(gui);
    if (frames >= 10 && frames < 10 + kMeasured) {
      // Keeps the loop drawing, as a stream of engine snapshots would.
      app.Post([w, frames] { w->applySnapshot(card(1 + frames % 1000, frames)); });
    }
    if (frames == 10 + kMeasured) {
      frameMs = msSince(measureStart) / kMeasured;
      w->win.Close();
    }
  });
  kelto::Result<void> ran = w->ShowAndRun();
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().message().c_str());
    return 1;
  }
  std::printf("on the display (GLFW + OpenGL 3.3, vsync on)\n");
  std::printf("  start of process to first frame shown: %8.2f ms\n", firstFrameMs);
  std::printf("  frame with 1000 cards (draw + GL):     %8.3f ms\n", frameMs);
  engine->Shutdown();
  return 0;
}

// ---- CPU while idle and while downloading ----

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// CPU seconds of Mesa's rendering threads (llvmpipe draws on threads of its
// own, so the GUI thread's figure leaves them out).
double renderThreadsCpuSeconds() {
  double total = 0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::FILE* f = std::fopen((entry.path() / "stat").c_str(), "r");
    if (!f) continue;
    char buf[1024] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string stat(buf, n);
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.compare(open + 1, 8, "llvmpipe") != 0) continue;
    // Fields after the name: state is field 3; utime and stime are 14 and 15.
    std::vector<std::string> fields;
    size_t pos = close + 2;
    while (pos < stat.size()) {
      size_t end = stat.find(' ', pos);
      if (end == std::string::npos) end = stat.size();
      fields.push_back(stat.substr(pos, end - pos));
      pos = end + 1;
    }
    if (fields.size() > 12) total += (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
  }
  return total;
}

struct CpuSample {
  Clock::time_point at;
  double process;
  double gui;
  double render;
  uint64_t frames;  // frames rendered and shown
};

// Share of one core between two samples, in percent; returns the process's.
double printCpu(const char* what, const CpuSample& a, const CpuSample& b) {
  double wall = std::chrono::duration<double>(b.at - a.at).count();
  double process = 100 * (b.process - a.process) / wall;
  double gui = 100 * (b.gui - a.gui) / wall;
  double render = 100 * (b.render - a.render) / wall;
  std::printf("  %-24s process %5.2f %% = window %5.2f %% (GUI thread %5.2f, rendering threads %5.2f) + engine %5.2f %%;"
              " frames shown %4llu, %5.2f/s (%.0f s)\n",
              what, process, gui + render, gui, render, process - gui - render,
              static_cast<unsigned long long>(b.frames - a.frames), static_cast<double>(b.frames - a.frames) / wall,
              wall);
  return process;
}

pid_t spawnProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// CPU seconds (user + system) of a running child, from /proc.
double childCpuSeconds(pid_t pid) {
  std::FILE* f = std::fopen(kelto::Format("/proc/%d/stat", static_cast<int64_t>(pid)).c_str(), "r");
  if (!f) return 0;
  char buf[1024] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string stat(buf, n);
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  for (size_t pos = close + 2; pos < stat.size();) {
    size_t end = stat.find(' ', pos);
    if (end == std::string::npos) end = stat.size();
    fields.push_back(stat.substr(pos, end - pos));
    pos = end + 1;
  }
  if (fields.size() <= 12) return 0;
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The pointer moved over the window without pause for `seconds`, as a user
// moving across cards and buttons: one xdotool run of many small moves.
pid_t movePointer(int seconds) {
  std::vector<std::string> argv = {"xdotool"};
  const int moves = seconds * 60;
  for (int i = 0; i < moves; ++i) {
    const int x = 160 + (i * 7) % 960;
    const int y = 80 + (i * 13) % 660;
    argv.insert(argv.end(), {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.016"});
  }
  return spawnProgram(argv);
}

// What a card showed at one update while it was downloading.
struct Shown {
  double at;  // seconds since the measurement started
  int64_t downloaded;
  double speed;
  int64_t eta;
  int64_t size;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// How far the shown speed and remaining time are from the card's real
// average rate over the measurement.
void printSteadiness(const std::map<std::string, std::vector<Shown>>& cards, const std::vector<double>& totals,
                     double trueTotal) {
  std::vector<double> speedRatio, etaRatio;
  int zero = 0, samples = 0;
  for (const auto& [id, shown] : cards) {
    if (shown.size() < 4) continue;
    const Shown& first = shown.front();
    const Shown& last = shown.back();
    double rate = static_cast<double>(last.downloaded - first.downloaded) / (last.at - first.at);
    if (rate <= 0) continue;
    for (const Shown& s : shown) {
      ++samples;
      if (s.speed <= 0) ++zero;
      speedRatio.push_back(s.speed / rate);
      if (s.eta > 0) etaRatio.push_back((static_cast<double>(s.eta) / 1e9) / (static_cast<double>(s.size - s.downloaded) / rate));
    }
  }
  int totalZero = 0;
  std::vector<double> totalRatio;
  for (double t : totals) {
    if (t <= 0) ++totalZero;
    if (trueTotal > 0) totalRatio.push_back(t / trueTotal);
  }
  std::printf("  card updates while downloading:    %d, showing 0 B/s: %d (%.1f %%)\n", samples, zero,
              samples ? 100.0 * zero / samples : 0.0);
  std::printf("  card speed / real rate:            p10 %.2f  median %.2f  p90 %.2f  (min %.2f, max %.2f)\n",
              percentile(speedRatio, 0.1), percentile(speedRatio, 0.5), percentile(speedRatio, 0.9),
              percentile(speedRatio, 0), percentile(speedRatio, 1));
  std::printf("  remaining time / at real rate:     p10 %.2f  median %.2f  p90 %.2f\n", percentile(etaRatio, 0.1),
              percentile(etaRatio, 0.5), percentile(etaRatio, 0.9));
  std::printf("  status bar total / real total:     p10 %.2f  median %.2f  p90 %.2f; showing 0 B/s: %d of %zu\n",
              percentile(totalRatio, 0.1), percentile(totalRatio, 0.5), percentile(totalRatio, 0.9), totalZero,
              totals.size());
}

// The same downloads through kelto-get, for the engine's own CPU.
double engineAlone(const std::string& keltoGet, const std::vector<std::string>& links, int seconds) {
  kelto::testing::TempDir out;
  std::vector<std::string> argv = {keltoGet, "-c", "16", "-d", out.path()};
  argv.insert(argv.end(), links.begin(), links.end());
  pid_t pid = spawnProgram(argv);
  if (pid <= 0) return -1;
  std::this_thread::sleep_for(std::chrono::seconds(4));  // probes done, downloads running
  Clock::time_point start = Clock::now();
  double before = childCpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double after = childCpuSeconds(pid);
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  kill(pid, SIGINT);  // pauses and keeps the progress files
  waitpid(pid, nullptr, 0);
  return 100 * (after - before) / wall;
}

int downloads(int count, int seconds, int64_t kRatePerConnection, const std::string& keltoGet) {
  // Files far larger than what the measurement fetches, sparse on disk.
  constexpr int64_t kFileSize = 8LL << 30;
  kelto::testing::TempDir served;
  for (int i = 1; i <= count; ++i) {
    std::filesystem::path file = std::filesystem::path(served.path()) / kelto::Format("file%d.bin", i);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 1;
    std::fclose(f);
    std::filesystem::resize_file(file, kFileSize);
  }
  kelto::testing::NginxServer nginx(served.path(), kRatePerConnection);
  if (!nginx.ok()) {
    std::fprintf(stderr, "nginx: %s\n", nginx.error().c_str());
    return 1;
  }

  kelto::Config cfg = kelto::Load();
  cfg.Threads = 16;
  auto engine = kelto::NewEngine(0);
  kelto::App app("io.kelto.bench");
  auto window = kelto::MainWindow::NewMainWindow(app, *engine, cfg);
  kelto::MainWindow* w = window.get();

  clockid_t guiClock{};
  pthread_getcpuclockid(pthread_self(), &guiClock);
  std::atomic<uint64_t> frames{0};
  std::atomic<bool> measuring{false};
  Clock::time_point measureStart;
  std::map<std::string, std::vector<Shown>> shown;  // GUI thread only
  std::vector<double> totals;                        // GUI thread only
  w->win.SetContent([&](kelto::Gui& gui) {
    frames = w->win.shownFrames();
    w->Draw(gui);
    if (!measuring) return;
    // Record each card's figures when they change: what the user saw.
    double at = std::chrono::duration<double>(Clock::now() - measureStart).count();
    double total = 0;
    for (const auto& [id, s] : w->snaps) {
      total += s.Speed;
      if (s.Status != kelto::StatusDownloading) continue;
      std::vector<Shown>& list = shown[id];
      if (!list.empty() && list.back().downloaded == s.Downloaded && list.back().speed == s.Speed) continue;
      list.push_back({at, s.Downloaded, s.Speed, s.ETA, s.FileSize});
    }
    totals.push_back(total);
  });

  std::vector<CpuSample> samples;
  std::thread driver([&] {
    auto sample = [&] {
      samples.push_back(
          {Clock::now(), processCpuSeconds(), threadCpuSeconds(guiClock), renderThreadsCpuSeconds(), frames.load()});
    };
    // Start-up settles and the link field's caret stops blinking, as it does
    // 10 s after the last input.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    sample();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    sample();
    app.Post([w, &nginx, count] {
      for (int i = 1; i <= count; ++i) {
        w->urlEntry.SetText(nginx.HttpUrl(kelto::Format("/file%d.bin", i)));
        w->addTask();
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(4));  // probes done, downloads running
    measureStart = Clock::now();
    measuring = true;
    sample();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    sample();
    measuring = false;
    // The pointer moving all the time, the downloads still running.
    pid_t mover = movePointer(seconds + 2);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sample();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    sample();
    if (mover > 0) {
      kill(mover, SIGTERM);
      waitpid(mover, nullptr, 0);
    }
    app.Post([w] { w->win.RequestClose(); });
  });
  kelto::Result<void> ran = w->ShowAndRun();
  driver.join();
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().message().c_str());
    return 1;
  }
  double trueTotal = 0;
  for (const auto& [id, list] : shown) {
    if (list.size() >= 2) {
      trueTotal += static_cast<double>(list.back().downloaded - list.front().downloaded) / (list.back().at - list.front().at);
    }
  }
  std::printf("on the display: %d downloads of 16 connections, each connection sent at %lld KiB/s\n", count,
              static_cast<long long>(kRatePerConnection / 1024));
  frames = w->win.shownFrames();
  printCpu("idle window:", samples[0], samples[1]);
  const double withWindow = printCpu("while downloading:", samples[2], samples[3]);
  printCpu("pointer moving, downloading:", samples[4], samples[5]);
  printSteadiness(shown, totals, trueTotal);
  window.reset();
  if (!keltoGet.empty()) {
    std::vector<std::string> links;
    for (int i = 1; i <= count; ++i) links.push_back(nginx.HttpUrl(kelto::Format("/file%d.bin", i)));
    const double alone = engineAlone(keltoGet, links, seconds);
    std::printf("  the same downloads through kelto-get (the engine alone): %5.2f %%; the window's process: %.2f x that\n",
                alone, alone > 0 ? withWindow / alone : 0.0);
  }
  // The partial downloads are large; they go with the fake home.
  std::filesystem::remove_all(std::filesystem::path(std::getenv("HOME")) / "Downloads");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fakeHome();
  if (argc > 1 && std::strcmp(argv[1], "--window") == 0) return onDisplay();
  if (argc > 2 && std::strcmp(argv[1], "--downloads") == 0) {
    int seconds = 20;
    int64_t rateKiB = 256;
    std::string keltoGet;
    for (int i = 3; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
      if (std::strcmp(argv[i], "--rate") == 0) rateKiB = std::atoll(argv[i + 1]);
      if (std::strcmp(argv[i], "--kelto-get") == 0) keltoGet = argv[i + 1];
    }
    return downloads(std::max(1, std::atoi(argv[2])), std::max(5, seconds), std::max<int64_t>(1, rateKiB) * 1024,
                     keltoGet);
  }
  return headless();
}
