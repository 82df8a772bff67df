// Starts the real KeltoDownloader on a private X server (Xvfb), types links
// into it as a user would, and checks what lands on disk: a completed file
// with the right MD5, and a paused download's progress file kept when the
// window is closed, shown again as a paused card at the next start. Cards
// come back after a restart as they were left. A second start while one runs
// only shows the running window.
//
// The program is looked up beside this test program in the build tree
// (../src/KeltoDownloader). Screenshots go to the working folder.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "downloader/run/digest.h"
#include "downloader/sidecar/progress.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/nginx_fixture.h"
#include "support/required_tools.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"
#include "support/x_server.h"
#include "ui/task_item.h"

extern char** environ;

namespace kelto {
namespace {

using namespace std::chrono_literals;
using testing::NginxServer;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;
using testing::XServer;

pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Runs argv and returns what it printed (on standard error too, with
// `withErrors`).
std::string capture(const std::vector<std::string>& argv, bool withErrors = false) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (withErrors) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return out;
}

void run(const std::vector<std::string>& argv) {
  Result<int> status = platform::RunProcess(argv);
  EXPECT_TRUE(status.ok() && *status == 0) << argv[0] << " " << argv[1];
}

// Waits for `pid` to end, at most `timeout`; its exit status (128 + the
// signal when killed), or -1 when it still runs.
int waitStatus(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

bool waitExit(pid_t pid, std::chrono::milliseconds timeout) { return waitStatus(pid, timeout) >= 0; }

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

bool exists(const std::string& path) { return platform::StatPath(path).ok(); }

// Xlib's client-message event, declared here because <X11/Xlib.h> defines
// macros (Status, Bool) that clash with our names.
struct ClientMessageEvent {
  int type;
  unsigned long serial;
  int sendEvent;
  void* display;
  unsigned long window;
  unsigned long messageType;
  int format;
  long data[5];
};
union XEventSpace {
  ClientMessageEvent client;
  long pad[24];
};
constexpr int kClientMessage = 33;

// Asks the window to close the way a window manager does (WM_DELETE_WINDOW),
// through libX11 loaded at run time.
bool requestClose(const std::string& display, unsigned long window) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  if (!x11) return false;
  auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto atom = reinterpret_cast<unsigned long (*)(void*, const char*, int)>(dlsym(x11, "XInternAtom"));
  auto send = reinterpret_cast<int (*)(void*, unsigned long, int, long, XEventSpace*)>(dlsym(x11, "XSendEvent"));
  auto flush = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFlush"));
  auto closeDisplay = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
  bool sent = false;
  if (open && atom && send && flush && closeDisplay) {
    if (void* d = open(display.c_str())) {
      XEventSpace event{};
      event.client.type = kClientMessage;
      event.client.window = window;
      event.client.messageType = atom(d, "WM_PROTOCOLS", 0);
      event.client.format = 32;
      event.client.data[0] = static_cast<long>(atom(d, "WM_DELETE_WINDOW", 0));
      event.client.data[1] = 0;  // CurrentTime
      sent = send(d, window, 0, 0, &event) != 0;
      flush(d);
      closeDisplay(d);
    }
  }
  dlclose(x11);
  return sent;
}

// Pixels of exactly this colour in a screenshot (ImageMagick's histogram).
long pixelsOf(const std::string& png, int r, int g, int b) {
  std::string histogram = capture({"convert", png, "-format", "%c", "histogram:info:-"});
  char rgb[64];
  std::snprintf(rgb, sizeof rgb, "(%d,%d,%d)", r, g, b);
  long total = 0;
  for (std::string_view line : Split(histogram, '\n')) {
    if (line.find(rgb) == std::string_view::npos) continue;
    total += std::strtol(std::string(line).c_str(), nullptr, 10);
  }
  return total;
}

// The bounding box of the pixels of exactly this colour: x, y, width, height
// (all 0 when there are none).
struct Box {
  long x = 0, y = 0, width = 0, height = 0;
};
Box boxOf(const std::string& png, int r, int g, int b) {
  char rgb[64];
  std::snprintf(rgb, sizeof rgb, "rgb(%d,%d,%d)", r, g, b);
  std::string geometry = capture({"convert", png, "-alpha", "set", "-fill", "none", "+opaque", rgb, "-format", "%@", "info:"});
  Box box;
  if (std::sscanf(geometry.c_str(), "%ldx%ld+%ld+%ld", &box.width, &box.height, &box.x, &box.y) != 4) return {};
  return box;
}

class WindowSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KELTO_SKIP_WITHOUT_NGINX();
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert"}) {
      KELTO_SKIP_WITHOUT_PROGRAM(tool);
    }
    Result<std::string> self = platform::CurrentExecutablePath();
    ASSERT_TRUE(self.ok());
    program = JoinPath(DirName(DirName(*self)), "src/KeltoDownloader");
    ASSERT_TRUE(exists(program)) << "build KeltoDownloader first: " << program;

    x = std::make_unique<XServer>();
    ASSERT_TRUE(x->ok()) << x->error();
    display = x->display();
    setenv("DISPLAY", display.c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(platform::CreateFolders(downloads()).ok());
  }

  void TearDown() override {
    if (app > 0) {
      kill(app, SIGKILL);
      waitpid(app, nullptr, 0);
    }
    x.reset();
  }

  std::string downloads() const { return home.file("Downloads"); }

  // Waits until `name` is complete in the download folder with `body`.
  bool Downloaded(const std::string& name, const std::string& body) {
    const std::string file = JoinPath(downloads(), name);
    return waitFor([&] {
      Result<std::string> text = platform::ReadFile(file);
      return text && *text == body && !exists(file + ".progress.json");
    }, 60s);
  }

  // Starts the program and returns its window once it is on screen: the
  // window of that very process (a message box of another would have
  // "Kelto" in its title too).
  unsigned long Start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    app = spawn(argv);
    EXPECT_GT(app, 0);
    unsigned long window = WindowOf(app, 30s);
    EXPECT_NE(window, 0u) << "no window of the started program appeared";
    run({"xdotool", "windowfocus", "--sync", std::to_string(window)});
    std::this_thread::sleep_for(500ms);
    return window;
  }

  // The visible window of process `pid`, titled exactly as the downloader's;
  // 0 when none appears within `timeout`.
  unsigned long WindowOf(pid_t pid, std::chrono::milliseconds timeout) {
    unsigned long window = 0;
    waitFor([&] {
      const std::string found = capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
      for (std::string_view line : Split(found, '\n')) {
        if (line.empty()) continue;
        const std::string id(line);
        if (capture({"xdotool", "getwindowname", id}) == "Kelto 高速下载器\n") window = std::strtoul(id.c_str(), nullptr, 10);
      }
      return window != 0;
    }, timeout);
    return window;
  }

  // Clicks into the link field (top left of the window) and types.
  void TypeLink(unsigned long window, const std::string& link) {
    run({"xdotool", "mousemove", "--window", std::to_string(window), "300", "21", "click", "1"});
    run({"xdotool", "type", "--delay", "15", link});
    run({"xdotool", "key", "Return"});
  }

  // The windows on screen whose title holds "Kelto".
  std::vector<unsigned long> VisibleWindows() {
    std::vector<unsigned long> ids;
    const std::string found = capture({"xdotool", "search", "--onlyvisible", "--name", "Kelto"});
    for (std::string_view line : Split(found, '\n')) {
      if (!line.empty()) ids.push_back(std::strtoul(std::string(line).c_str(), nullptr, 10));
    }
    return ids;
  }

  // The window's top-left corner on the screen.
  std::pair<int, int> WindowOrigin(unsigned long window) {
    const std::string geometry = capture({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
    int x = 0, y = 0;
    for (std::string_view line : Split(geometry, '\n')) {
      if (line.rfind("X=", 0) == 0) x = std::atoi(std::string(line.substr(2)).c_str());
      if (line.rfind("Y=", 0) == 0) y = std::atoi(std::string(line.substr(2)).c_str());
    }
    return {x, y};
  }

  std::string Screenshot(const std::string& name) {
    std::string path = name + ".png";
    // The engine's news is drawn once a second: wait for the next drawing.
    std::this_thread::sleep_for(1500ms);
    run({"import", "-window", "root", path});
    return path;
  }

  void Close(unsigned long window) {
    ASSERT_TRUE(requestClose(display, window));
    bool ended = waitExit(app, 20s);
    EXPECT_TRUE(ended) << "the window did not close";
    if (ended) app = -1;  // else TearDown kills it
  }

  TempDir home;
  std::string program;
  std::string display;
  std::unique_ptr<XServer> x;
  pid_t app = -1;
};

TEST_F(WindowSmokeTest, DownloadsClosesDuringADownloadAndRestoresItPaused) {
  TempDir served;
  std::string body(6 * 1024 * 1024 + 123, '\0');
  std::mt19937 random(7);
  for (char& c : body) c = static_cast<char>(random());
  served.write("file1.bin", body);
  NginxServer nginx(served.path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  Result<std::string> expected = fileMD5(served.file("file1.bin"));
  ASSERT_TRUE(expected.ok());

  // The second download gets a few bytes per connection and then hangs, so
  // it is still running when the window closes.
  ScriptedServer slow;
  slow.Serve("/slow.bin", Script::File(std::string(32 * 1024 * 1024, 'k')).Ranges().StallAfter(64 * 1024));

  unsigned long window = Start();
  TypeLink(window, nginx.HttpUrl("/file1.bin"));
  const std::string file1 = JoinPath(downloads(), "file1.bin");
  ASSERT_TRUE(waitFor([&] {
    Result<std::string> md5 = fileMD5(file1);
    return md5 && *md5 == *expected && !exists(file1 + ".progress.json");
  }, 60s)) << "file1.bin did not complete with the served bytes";
  std::string shot = Screenshot("window_smoke_completed");
  EXPECT_GT(pixelsOf(shot, 220, 252, 231), 100) << "no completed badge on screen";

  TypeLink(window, slow.Url("/slow.bin"));
  const std::string sidecar = JoinPath(downloads(), "slow.bin.progress.json");
  bool saved = waitFor([&] { return exists(sidecar); }, 30s);
  Screenshot("window_smoke_downloading");
  ASSERT_TRUE(saved) << "the second download never wrote its progress";
  Close(window);
  EXPECT_TRUE(exists(sidecar)) << "closing must keep the progress of a running download";
  EXPECT_TRUE(exists(JoinPath(downloads(), "slow.bin")));

  window = Start();
  shot = Screenshot("window_smoke_restored");
  EXPECT_GT(pixelsOf(shot, 75, 85, 99), 100) << "no paused badge after the restart";
  Close(window);
  EXPECT_TRUE(exists(sidecar));
}

TEST_F(WindowSmokeTest, SecondStartShowsTheRunningWindowAndACrashBlocksNothing) {
  unsigned long window = Start();
  // Hidden and without the keyboard, as if minimized (no window manager
  // runs here to minimize it).
  run({"xdotool", "windowunmap", "--sync", std::to_string(window)});
  ASSERT_TRUE(VisibleWindows().empty());

  pid_t second = spawn({program});
  ASSERT_GT(second, 0);
  int status = waitStatus(second, 30s);
  if (status < 0) {
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
  }
  EXPECT_EQ(status, 0) << "the second start did not end by itself";
  EXPECT_EQ(VisibleWindows(), std::vector<unsigned long>{window}) << "not the running window, shown again";
  EXPECT_EQ(std::strtoul(capture({"xdotool", "getwindowfocus"}).c_str(), nullptr, 10), window);
  EXPECT_EQ(kill(app, 0), 0) << "the running downloader went";

  // A crash leaves no lock behind that would keep the next start from
  // running: the next start opens a window of its own (not a message box
  // saying one runs already).
  kill(app, SIGKILL);
  waitpid(app, nullptr, 0);
  app = -1;
  window = Start();
  ASSERT_NE(window, 0u) << "the start after a crash must open its own window";
  EXPECT_EQ(VisibleWindows(), std::vector<unsigned long>{window}) << "and nothing else";
  Close(window);
}

TEST_F(WindowSmokeTest, ASecondStartHandsItsLinksToTheRunningWindowAndEnds) {
  TempDir served;
  std::mt19937 random(5);
  std::vector<std::string> bodies;
  for (const char* name : {"first.bin", "second.bin"}) {
    std::string body(512 * 1024 + bodies.size() * 333, '\0');
    for (char& c : body) c = static_cast<char>(random());
    served.write(name, body);
    bodies.push_back(body);
  }
  NginxServer nginx(served.path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();

  unsigned long window = Start();
  pid_t second = spawn({program, nginx.HttpUrl("/first.bin"), nginx.HttpUrl("/second.bin")});
  ASSERT_GT(second, 0);
  int status = waitStatus(second, 30s);
  if (status < 0) {
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
  }
  EXPECT_EQ(status, 0) << "the second start must end by itself once it handed its links over";
  EXPECT_EQ(VisibleWindows(), std::vector<unsigned long>{window}) << "no second window";
  // The running downloader took both links: both files arrive.
  const char* names[] = {"first.bin", "second.bin"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(Downloaded(names[i], bodies[i])) << names[i] << " was not downloaded by the running window";
  }
  std::string shot = Screenshot("window_smoke_handed_over");
  EXPECT_GT(pixelsOf(shot, 220, 252, 231), 200) << "two completed cards";
  Close(window);
}

// One download at a time, and it runs: a link handed in by a second start
// waits for the slot as a pasted one does, 排队中.
TEST_F(WindowSmokeTest, ALinkHandedInWhileTheSlotIsBusyIsQueued) {
  ASSERT_TRUE(platform::CreateFolders(home.file(".config/dudazaz")).ok());
  home.write(".config/dudazaz/config.json",
             "{\"save_path\": \"" + downloads() + "\", \"threads\": 4, \"max_downloads\": 1}");
  ScriptedServer server;
  server.Serve("/slow.bin", Script::File(std::string(32 * 1024 * 1024, 'k')).Ranges().StallAfter(64 * 1024));
  server.Serve("/later.bin", Script::File(std::string(300 * 1024, 'l')).Ranges());
  unsigned long window = Start();
  TypeLink(window, server.Url("/slow.bin"));
  ASSERT_TRUE(waitFor([&] { return exists(JoinPath(downloads(), "slow.bin.progress.json")); }, 30s));
  pid_t second = spawn({program, server.Url("/later.bin")});
  ASSERT_GT(second, 0);
  EXPECT_EQ(waitStatus(second, 30s), 0);
  const Color queued = statusColor(StatusQueued), pending = statusColor(StatusPending);
  std::string shot;
  EXPECT_TRUE(waitFor([&] {
    shot = Screenshot("window_smoke_handed_queued");
    return pixelsOf(shot, queued.R, queued.G, queued.B) > 20;
  }, 20s)) << "no 排队中 badge";
  EXPECT_EQ(pixelsOf(shot, pending.R, pending.G, pending.B), 0) << "a card waits to be started by hand";
  Close(window);
}

// A dialog opened by something other than input (here the link of a later
// start, which the engine refuses) is on screen whole at once: moving the
// pointer afterwards changes nothing.
TEST_F(WindowSmokeTest, ADialogOpenedWithoutInputIsDrawnWholeAtOnce) {
  unsigned long window = Start();
  const std::string w = std::to_string(window);
  run({"xdotool", "mousemove", "--window", w, "40", "500"});  // the empty list, away from any button
  auto refused = [&] {
    pid_t second = spawn({program, "ftp://example.com/a.bin"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(waitStatus(second, 30s), 0);
  };
  // The second time the font has every glyph of the message: nothing but
  // the layout asks for another frame.
  refused();
  Screenshot("window_smoke_first_dialog");
  run({"xdotool", "key", "Return"});
  const std::string before = Screenshot("window_smoke_before_dialog");
  refused();
  const std::string shown = Screenshot("window_smoke_dialog");
  auto differing = [&](const std::string& a, const std::string& b) {
    return std::atol(capture({"compare", "-metric", "AE", a, b, "null:"}, true).c_str());
  };
  EXPECT_GT(differing(before, shown), 100000) << "no dialog over a dimmed window";

  run({"xdotool", "mousemove", "--window", w, "41", "501", "sleep", "0.3", "mousemove", "--window", w, "40", "500"});
  const std::string moved = Screenshot("window_smoke_dialog_after_move");
  EXPECT_EQ(differing(shown, moved), 0) << "the dialog was drawn from an unfinished frame";
  Close(window);
}

TEST_F(WindowSmokeTest, CloseDuringALongVerificationEndsTheProgramWithinSeconds) {
  // A download restored one byte short of a large file: resuming it fetches
  // that byte, then hashes the whole file, which takes far longer than a
  // close may. Sparse files: the size costs no disk, only hashing time.
  constexpr int64_t kSize = int64_t{32} << 30;
  TempDir served;
  ASSERT_EQ(truncate(served.write("huge.bin", "").c_str(), kSize), 0);
  NginxServer nginx(served.path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  const std::string data = JoinPath(downloads(), "huge.bin");
  ASSERT_TRUE(platform::WriteFile(data, "").ok());
  ASSERT_EQ(truncate(data.c_str(), kSize), 0);
  Progress saved;
  saved.URL = nginx.HttpUrl("/huge.bin");
  saved.FileName = "huge.bin";
  saved.FilePath = data;
  saved.FileSize = kSize;
  saved.SupportsRange = true;
  saved.Threads = 1;
  saved.Chunks = {{0, kSize - 1, kSize - 1}};
  saved.TotalDownloaded = kSize - 1;
  ASSERT_TRUE(saved.Save().ok());

  unsigned long window = Start();
  // A click on the first card's name (below the filter row) selects it;
  // Space resumes it.
  run({"xdotool", "mousemove", "--window", std::to_string(window), "500", "148", "click", "1"});
  run({"xdotool", "key", "space"});
  ASSERT_TRUE(waitFor([&] { return pixelsOf(Screenshot("window_smoke_verifying"), 124, 58, 237) > 100; }, 60s))
      << "the restored download never showed 校验中 (did the click miss the card?)";

  ASSERT_TRUE(requestClose(display, window));
  // The close pauses what it can and waits 5 s for the engine; then the
  // program goes, however long the hash would still take.
  bool ended = waitExit(app, 15s);
  EXPECT_TRUE(ended) << "the program outlived its close by far";
  if (ended) app = -1;  // else TearDown kills it
  EXPECT_TRUE(exists(ProgressPath(data))) << "the unverified download must stay resumable";
}

// Body text is 15 px to the em: a Chinese label's glyphs stand at least 14
// px tall on screen (ImGui's FreeType loader once took 15 px for the whole
// line, and these glyphs were 10 px).
TEST_F(WindowSmokeTest, ChineseTextIsDrawnAtItsEmSize) {
  unsigned long window = Start();
  const std::string shot = Screenshot("window_smoke_text_size");
  const auto [x, y] = WindowOrigin(window);
  // "最大线程数", first on the second row: the ink's bounding box, with the
  // field borders and the placeholder's grey left out by the threshold.
  const std::string crop = Format("88x44+%d+%d", x + 4, y + 44);
  const std::string box = capture({"convert", shot, "-crop", crop, "+repage", "-colorspace", "gray", "-threshold",
                                   "45%", "-negate", "-trim", "-format", "%w %h", "info:"});
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(box.c_str(), "%d %d", &width, &height), 2) << box;
  EXPECT_GE(height, 14) << "最大线程数 is " << width << "×" << height << " px";
  EXPECT_GE(width, 70) << "five characters of 15 px";
  Close(window);
}

// Ctrl+V where Ctrl went down in an earlier batch of events and comes up in
// the same one as V (a quick paste), and 粘贴 from the link field's menu:
// each pasted link is downloaded.
TEST_F(WindowSmokeTest, QuickCtrlVAndThePasteMenuPasteIntoTheLinkField) {
  KELTO_SKIP_WITHOUT_PROGRAM("xclip");
  TempDir served;
  const std::vector<std::string> names = {"p1.bin", "p2.bin", "p3.bin", "p4.bin"};
  std::vector<std::string> bodies;
  for (size_t i = 0; i < names.size(); ++i) {
    bodies.push_back(std::string(200 * 1024 + i, static_cast<char>('a' + i)));
    served.write(names[i], bodies.back());
  }
  NginxServer nginx(served.path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  unsigned long window = Start();  // the clipboard is empty: nothing offered
  const std::string w = std::to_string(window);
  platform::ProcessOptions quiet;
  quiet.nullStdio = true;
  auto setClipboard = [&](const std::string& text) {
    TempDir clip;
    clip.write("c.txt", text);
    Result<int> put = platform::RunProcess({"xclip", "-selection", "clipboard", "-i", clip.file("c.txt")}, quiet);
    ASSERT_TRUE(put.ok() && *put == 0);
  };
  for (size_t i = 0; i < 3; ++i) {
    setClipboard(nginx.HttpUrl("/" + names[i]));
    run({"xdotool", "mousemove", "--window", w, "300", "24", "click", "1", "sleep", "0.3"});
    run({"xdotool", "keydown", "ctrl", "sleep", "0.3", "key", "v", "keyup", "ctrl"});
    run({"xdotool", "key", "Return"});
    EXPECT_TRUE(Downloaded(names[i], bodies[i])) << names[i] << " was not pasted and downloaded";
  }
  setClipboard(nginx.HttpUrl("/" + names[3]));
  // The menu opens under the pointer a few frames after the right-click:
  // 粘贴 is clicked once it is on screen.
  const std::string before = Screenshot("window_smoke_before_menu");
  run({"xdotool", "mousemove", "--window", w, "300", "24", "click", "3"});
  const std::string itemArea = Format("80x20+%d+%d", WindowOrigin(window).first + 305, WindowOrigin(window).second + 34);
  ASSERT_TRUE(waitFor([&] {
    const std::string now = Screenshot("window_smoke_menu");
    // ImageMagick says how many pixels differ (on standard error).
    return capture({"compare", "-metric", "AE", "-extract", itemArea, before, now, "null:"}, true) != "0";
  }, 20s)) << "the link field's menu did not open";
  run({"xdotool", "mousemove", "--window", w, "330", "98", "click", "1"});  // 粘贴, the third item
  run({"xdotool", "mousemove", "--window", w, "300", "24", "click", "1"});
  run({"xdotool", "key", "Return"});
  EXPECT_TRUE(Downloaded(names[3], bodies[3])) << names[3] << " was not pasted by the menu and downloaded";
  Screenshot("window_smoke_quick_paste");
  Close(window);
}

// A link typed quickly and one Enter: one download, and no dialog over the
// window (a second Enter on the emptied field would ask for a link).
TEST_F(WindowSmokeTest, OneEnterAfterAQuicklyTypedLinkAddsOneDownloadAndNoDialog) {
  TempDir served;
  const std::string body(300 * 1024, 'e');
  served.write("eeee1111.bin", body);
  NginxServer nginx(served.path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  unsigned long window = Start();
  run({"xdotool", "mousemove", "--window", std::to_string(window), "300", "21", "click", "1"});
  run({"xdotool", "type", "--delay", "4", nginx.HttpUrl("/eeee1111.bin")});
  run({"xdotool", "keydown", "Return", "sleep", "0.1", "keyup", "Return"});  // held as a hand holds it
  EXPECT_TRUE(Downloaded("eeee1111.bin", body));
  const std::string shot = Screenshot("window_smoke_one_enter");
  EXPECT_GT(pixelsOf(shot, 220, 252, 231), 100) << "no completed badge undimmed: a dialog is over the window";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(downloads())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"eeee1111.bin"}) << "one download only";
  Close(window);
}

// Keys 10 ms apart, as a quick hand or a loaded machine gives them: each
// acts, in order. "xy" before the link, Home, Delete, Delete: the link alone
// is downloaded; a quick Ctrl+A, Ctrl+V twice puts the clipboard's link in.
TEST_F(WindowSmokeTest, KeysTenMillisecondsApartAreEachTaken) {
  KELTO_SKIP_WITHOUT_PROGRAM("xclip");
  TempDir served;
  const std::string one(200 * 1024, '1'), two(210 * 1024, '2');
  served.write("one.bin", one);
  served.write("two.bin", two);
  NginxServer nginx(served.path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  unsigned long window = Start();  // the clipboard is empty: nothing offered
  run({"xdotool", "mousemove", "--window", std::to_string(window), "300", "21", "click", "1"});
  run({"xdotool", "type", "--delay", "10", "xy" + nginx.HttpUrl("/one.bin")});
  run({"xdotool", "key", "--delay", "10", "Home", "Delete", "Delete", "Return"});
  EXPECT_TRUE(Downloaded("one.bin", one)) << "Home, Delete, Delete did not each act";

  // Put there after the window took the keyboard, so it is not offered.
  TempDir clip;
  clip.write("c.txt", nginx.HttpUrl("/two.bin"));
  platform::ProcessOptions quiet;
  quiet.nullStdio = true;  // xclip stays to serve the clipboard until the X server goes
  Result<int> put = platform::RunProcess({"xclip", "-selection", "clipboard", "-i", clip.file("c.txt")}, quiet);
  ASSERT_TRUE(put.ok() && *put == 0);
  run({"xdotool", "mousemove", "--window", std::to_string(window), "300", "21", "click", "1"});
  run({"xdotool", "type", "--delay", "10", "junk"});
  run({"xdotool", "key", "--delay", "10", "ctrl+a", "ctrl+v", "ctrl+a", "ctrl+v", "Return"});
  EXPECT_TRUE(Downloaded("two.bin", two)) << "the quick Ctrl+A, Ctrl+V did not replace the field";
  Close(window);
}

TEST_F(WindowSmokeTest, PastedLinesOfLinksStartOneDownloadEach) {
  KELTO_SKIP_WITHOUT_PROGRAM("xclip");
  TempDir served;
  std::mt19937 random(11);
  std::vector<std::string> names = {"one.bin", "two.bin", "three.bin"};
  std::vector<std::string> bodies;
  for (const std::string& name : names) {
    std::string body(1024 * 1024 + bodies.size() * 977, '\0');
    for (char& c : body) c = static_cast<char>(random());
    served.write(name, body);
    bodies.push_back(body);
  }
  NginxServer nginx(served.path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();

  // Lines as a browser or a text file gives them: CR LF, a blank line.
  TempDir clip;
  clip.write("links.txt", nginx.HttpUrl("/one.bin") + "\r\n" + nginx.HttpUrl("/two.bin") + "\r\n\r\n" +
                              nginx.HttpUrl("/three.bin") + "\n");
  platform::ProcessOptions quiet;
  quiet.nullStdio = true;  // xclip stays to serve the clipboard until the X server goes
  Result<int> put = platform::RunProcess({"xclip", "-selection", "clipboard", "-i", clip.file("links.txt")}, quiet);
  ASSERT_TRUE(put.ok() && *put == 0);

  unsigned long window = Start();
  run({"xdotool", "mousemove", "--window", std::to_string(window), "300", "21", "click", "1"});
  run({"xdotool", "key", "ctrl+v"});
  run({"xdotool", "key", "Return"});
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(Downloaded(names[i], bodies[i])) << names[i] << " did not complete with the served bytes";
  }
  std::string shot = Screenshot("window_smoke_pasted");
  EXPECT_GT(pixelsOf(shot, 220, 252, 231), 300) << "three completed badges";
  Close(window);
}

TEST_F(WindowSmokeTest, ARestartShowsEveryCardAsItWasLeft) {
  KELTO_SKIP_WITHOUT_PROGRAM("xclip");
  // One download completes, one fails its MD5 check (its red bar is full),
  // one is still running when the window closes.
  const std::string body = testing::PatternBytes(3 * 1024 * 1024);
  TempDir source;
  Result<std::string> md5 = fileMD5(source.write("body", body));
  ASSERT_TRUE(md5.ok());
  ScriptedServer server;
  server.Serve("/done.bin", Script::File(body).Ranges().Header("ETag", "\"" + *md5 + "\""));
  server.Serve("/bad.bin", Script::File(body).Ranges().Header("X-Checksum-Md5", "0123456789abcdef0123456789abcdef"));
  server.Serve("/slow.bin", Script::File(std::string(32 * 1024 * 1024, 'k')).Ranges().StallAfter(64 * 1024));

  // The failed card's whole error, as a click on its statistics line (just
  // below its red progress bar) copies it.
  auto copiedError = [&](const std::string& shotName) {
    const Color red = progressColor(StatusFailed);
    Box bar;
    EXPECT_TRUE(waitFor([&] {
      bar = boxOf(Screenshot(shotName), red.R, red.G, red.B);
      return bar.width > 100;
    }, 60s)) << "no failed card with a full red bar";
    const std::string x = std::to_string(bar.x + 10), y = std::to_string(bar.y + bar.height + 14);
    run({"xdotool", "mousemove", x, y});
    std::this_thread::sleep_for(300ms);
    run({"xdotool", "click", "1"});
    std::this_thread::sleep_for(300ms);
    return capture({"xclip", "-o", "-selection", "clipboard"});
  };

  unsigned long window = Start();
  TypeLink(window, server.Url("/done.bin") + " " + server.Url("/bad.bin") + " " + server.Url("/slow.bin"));
  const std::string done = JoinPath(downloads(), "done.bin");
  ASSERT_TRUE(waitFor([&] {
    Result<std::string> text = platform::ReadFile(done);
    return text && *text == body && !exists(done + ".progress.json");
  }, 60s)) << "done.bin did not complete";
  ASSERT_TRUE(waitFor([&] { return exists(JoinPath(downloads(), "slow.bin.progress.json")); }, 30s));
  const std::string error = copiedError("window_list_before");
  EXPECT_EQ(error.find("校验失败：MD5 不一致"), 0u) << error;
  Close(window);

  window = Start();
  const std::string shot = Screenshot("window_list_restored");
  for (Status status : {StatusCompleted, StatusFailed, StatusPaused}) {
    const Color badge = statusColor(status);
    EXPECT_GT(pixelsOf(shot, badge.R, badge.G, badge.B), 100) << "no " << String(status) << " badge after the restart";
  }
  EXPECT_EQ(copiedError("window_list_restored_failed"), error) << "the failed card's error after the restart";
  Close(window);
}

// A download whose link expires fails with 链接已失效; 更新链接 from its
// card's menu takes a new link of the same file (other validators), pasted
// into the dialog with Ctrl+V and confirmed with Enter, and the file
// completes byte for byte where it was.
TEST_F(WindowSmokeTest, AnExpiredLinkTakesANewOneFromTheCardsMenu) {
  KELTO_SKIP_WITHOUT_PROGRAM("xclip");
  const std::string body = testing::PatternBytes(8 * 1024 * 1024);
  auto served = [&](const std::string& etag) { return Script::File(body).Ranges().ETag(etag); };
  ScriptedServer server;
  server.Serve("/old.bin", served("\"a\"").ReplaceAfter(1024 * 1024, served("\"a\"").RefuseGets(403)));
  server.Serve("/new.bin", served("\"b\""));
  // One connection: its second request comes after the link expired.
  ASSERT_TRUE(platform::CreateFolders(home.file(".config/dudazaz")).ok());
  ASSERT_TRUE(platform::WriteFile(home.file(".config/dudazaz/config.json"),
                                  Format("{\n  \"save_path\": \"%s\",\n  \"threads\": 1\n}", downloads()))
                  .ok());

  unsigned long window = Start();
  TypeLink(window, server.Url("/old.bin"));
  const Color red = progressColor(StatusFailed);
  Box bar;
  ASSERT_TRUE(waitFor([&] {
    bar = boxOf(Screenshot("window_relink_failed"), red.R, red.G, red.B);
    return bar.width > 20;
  }, 60s)) << "no failed card with bytes held";
  // Its error, as a click on the statistics line copies it.
  const std::string x = std::to_string(bar.x + 10);
  run({"xdotool", "mousemove", x, std::to_string(bar.y + bar.height + 14), "sleep", "0.3", "click", "1",
       "sleep", "0.3"});
  EXPECT_EQ(capture({"xclip", "-o", "-selection", "clipboard"}),
            "链接已失效（HTTP 403）：请重新获取下载链接，再用“更新链接”继续");

  // The card's menu: 重试, 更新链接, …; the second item is clicked once the
  // menu is on screen.
  TempDir clip;
  clip.write("link.txt", server.Url("/new.bin"));
  platform::ProcessOptions quiet;
  quiet.nullStdio = true;
  Result<int> put = platform::RunProcess({"xclip", "-selection", "clipboard", "-i", clip.file("link.txt")}, quiet);
  ASSERT_TRUE(put.ok() && *put == 0);
  const std::string before = Screenshot("window_relink_before_menu");
  const int menuY = static_cast<int>(bar.y + bar.height / 2);
  run({"xdotool", "mousemove", x, std::to_string(menuY), "click", "3"});
  const std::string itemArea = Format("80x20+%d+%d", bar.x + 15, menuY + 10);
  ASSERT_TRUE(waitFor([&] {
    const std::string now = Screenshot("window_relink_menu");
    return capture({"compare", "-metric", "AE", "-extract", itemArea, before, now, "null:"}, true) != "0";
  }, 20s)) << "the card's menu did not open";
  run({"xdotool", "mousemove", std::to_string(bar.x + 40), std::to_string(menuY + 49), "click", "1"});
  const std::string dialog = Screenshot("window_relink_dialog");
  EXPECT_GT(std::atol(capture({"compare", "-metric", "AE", before, dialog, "null:"}, true).c_str()), 100000)
      << "no dialog over a dimmed window";
  // The dialog's field has the keyboard.
  run({"xdotool", "key", "ctrl+v", "sleep", "0.3", "key", "Return"});
  EXPECT_TRUE(Downloaded("old.bin", body)) << "the download did not complete from the new link";
  Screenshot("window_relink_completed");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(downloads())) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"old.bin"}) << "the same file, no second one";
  Close(window);
}

}  // namespace
}  // namespace kelto
