// Start-up and frame cost of the downloader's window.
//
//   kelto_ui_bench            headless: fonts, first frame, frames with 1000 cards
//   kelto_ui_bench --window   on the display in $DISPLAY (e.g. under xvfb-run):
//                             start-up to the first frame on screen, and frames
//                             with 1000 cards drawn by OpenGL
//
// HOME points at a temporary folder so that no settings or unfinished
// downloads of the user are touched.

#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/format.h"
#include "config/config.h"
#include "downloader/engine.h"
#include "gui/app.h"
#include "gui/font_lookup.h"
#include "gui/fonts.h"
#include "ui/window.h"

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

}  // namespace

int main(int argc, char** argv) {
  fakeHome();
  if (argc > 1 && std::strcmp(argv[1], "--window") == 0) return onDisplay();
  return headless();
}
