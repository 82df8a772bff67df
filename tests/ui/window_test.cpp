#include "ui/window.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/path.h"
#include "downloader/run/digest.h"
#include "downloader/sidecar/progress.h"
#include "gui/headless_gui.h"
#include "platform/files.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"
#include "ui/link_intake.h"
#include "ui/speed_limit_control.h"

// fontconfig keeps a few allocations from its first parse for the life of
// the process; LeakSanitizer would count them against every test here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kelto {
namespace {

using testing::HeadlessGui;
using testing::TempDir;
using namespace std::chrono_literals;

// A link the engine accepts but cannot fetch: nothing listens on port 1.
constexpr char kDeadLink[] = "http://127.0.0.1:1/movie.mkv";

// A window on a real engine, with HOME and the configuration folder in a
// temporary folder, drawn headlessly.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.file(".config").c_str(), 1);
    ASSERT_TRUE(platform::CreateFolders(home.file("Downloads")).ok());
  }

  // Builds the window; settings written before this call are what it loads.
  void Open() {
    cfg = Load();
    window = MainWindow::NewMainWindow(*app, *engine, cfg);
    Frame();
  }

  // Closes the window as the user does, ends the program's engine and
  // starts both again.
  void Restart() {
    window->win.RequestClose();
    window.reset();
    engine.reset();
    app = std::make_unique<App>("io.kelto.test");  // nothing posted to the old window runs
    engine = std::make_unique<Engine>();
    Open();
  }

  void TearDown() override {
    window.reset();
    unsetenv("XDG_CONFIG_HOME");
  }

  std::string settingsFile() const { return home.file(".config/dudazaz/config.json"); }
  std::string settingsText() const {
    Result<std::string> text = platform::ReadFile(settingsFile());
    return text ? *text : std::string();
  }

  HeadlessGui::Content content() {
    return [this](Gui& gui) { window->Draw(gui); };
  }
  void Frame() { gui.Frame(content()); }
  void Click(const std::string& key) { gui.Click(key, content()); }
  void Type(const std::string& text) { gui.Type(text, content()); }
  void PressEnter() { gui.Press(ImGuiKey_Enter, content()); }

  // Clicks the link field and types into it.
  void TypeLink(const std::string& link) {
    Click("urlEntry");
    Type(link);
  }

  // Presses and releases the right mouse button on the item drawn under `key`.
  void RightClick(const std::string& key) {
    for (int i = 0; i < 3; ++i) Frame();
    ItemRect r = gui.Rect(key);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(r.centerX(), r.centerY());
    Frame();
    io.MouseDown[1] = true;
    Frame();
    io.MouseDown[1] = false;
    Frame();
  }

  // Ctrl+V, as the keys reach ImGui.
  void PressCtrlV() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = true;
    gui.Press(ImGuiKey_V, content());
    io.KeyCtrl = false;
  }

  // A click on an empty spot of the list: no field keeps the keyboard.
  void ClickEmptySpot() {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(500, 600);
    Frame();
    io.MouseDown[0] = true;
    Frame();
    io.MouseDown[0] = false;
    Frame();
  }

  // The clipboard of the headless ImGui (the window reads it through ImGui).
  void SetClipboard(const std::string& text) { ImGui::SetClipboardText(text.c_str()); }

  // Hands snapshots to the window the way the engine does: through its queue.
  void Publish(const TaskSnapshot& s) { ASSERT_TRUE(engine->Events().TryPush(s)); }

  // Runs posted functions and frames until `done` holds (or 10 s pass).
  template <typename Pred>
  bool PumpUntil(Pred done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      app->WaitPosted(20ms);
      app->RunPosted();
      Frame();
    }
    return true;
  }

  // Publishes `s` and a marker snapshot after it, and waits until the marker
  // was applied: then `s` has been handled too (posts run in order).
  void Deliver(const TaskSnapshot& s) {
    Publish(s);
    TaskSnapshot marker;
    marker.ID = Format("marker-%d", ++markers);
    marker.Removed = true;
    Publish(marker);
    ASSERT_TRUE(PumpUntil([&] { return window->removed.count(marker.ID) > 0; }));
  }

  static TaskSnapshot Snap(const std::string& id, Status status, double speed = 0) {
    TaskSnapshot s;
    s.ID = id;
    s.URL = "http://example.com/" + id;
    s.FileName = id + ".bin";
    s.FilePath = "/tmp/" + id + ".bin";
    s.Status = status;
    s.Speed = speed;
    s.FileSize = 4096;
    return s;
  }

  const Dialogs::Dialog* dialog() const { return window->dialogs.Current(); }

  TempDir home;
  Config cfg;
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
  std::unique_ptr<App> app = std::make_unique<App>("io.kelto.test");
  std::unique_ptr<MainWindow> window;
  HeadlessGui gui;
  int markers = 0;
};

TEST_F(MainWindowTest, FirstStartShowsDefaultsAndWritesTheSettings) {
  ASSERT_FALSE(platform::StatPath(settingsFile()).ok());
  Open();
  EXPECT_EQ(window->win.title(), "Kelto 高速下载器");
  EXPECT_EQ(window->win.width(), 1000);
  EXPECT_EQ(window->win.height(), 720);
  EXPECT_EQ(window->threadSelect.Shown(), "16");
  EXPECT_EQ(window->saveEntry.text, home.file("Downloads"));
  EXPECT_NE(settingsText().find("\"threads\": 16"), std::string::npos) << settingsText();
  EXPECT_TRUE(window->hintShown);
  EXPECT_TRUE(gui.Has("emptyHint"));
  EXPECT_EQ(window->emptyHint.text, "暂无下载任务：粘贴链接后点击“开始下载”");
  EXPECT_EQ(window->speedLabel.text, "总速度  0 B/s");
  EXPECT_EQ(window->countLabel.text, "任务 0 · 并发上限 5");
}

TEST_F(MainWindowTest, CountOutsideTheOptionsShowsPlaceholderAndSavesNothing) {
  ASSERT_TRUE(platform::CreateFolders(home.file(".config/dudazaz")).ok());
  const std::string saved = Format("{\n  \"save_path\": \"%s\",\n  \"threads\": 3\n}", home.path());
  ASSERT_TRUE(platform::WriteFile(settingsFile(), saved).ok());
  Open();
  EXPECT_EQ(window->threadSelect.Shown(), "(Select one)");
  EXPECT_EQ(settingsText(), saved);

  TypeLink(kDeadLink);
  PressEnter();
  ASSERT_EQ(window->snaps.size(), 1u);
  // Folder and count come from the settings: the task was added with 3.
  EXPECT_EQ(cfg.Threads, 3);
}

TEST_F(MainWindowTest, ChoosingACountSavesItAtOnce) {
  Open();
  Click("threadSelect");
  Click("threadSelect/8");
  EXPECT_EQ(window->threadSelect.Shown(), "8");
  EXPECT_EQ(cfg.Threads, 8);
  EXPECT_NE(settingsText().find("\"threads\": 8"), std::string::npos) << settingsText();
  EXPECT_EQ(Load().Threads, 8);
}

TEST_F(MainWindowTest, EmptyLinkShowsTheErrorDialogByButtonAndByEnter) {
  Open();
  Click("addBtn");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->kind, Dialogs::Kind::Error);
  EXPECT_EQ(dialog()->message, "请先粘贴下载链接");
  Click("dialog/ok");
  EXPECT_EQ(dialog(), nullptr);

  TypeLink(" \t ");
  PressEnter();
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->message, "请先粘贴下载链接");
  EXPECT_TRUE(window->items.empty());
}

TEST_F(MainWindowTest, RejectedLinkShowsTheEngineMessageKeepsTheTextAndSavesTheFolder) {
  Open();
  const std::string other = home.file("elsewhere");
  window->saveEntry.SetText("  " + other + "  ");
  TypeLink("ftp://example.com/file");
  PressEnter();
  ASSERT_NE(dialog(), nullptr);
  Result<TaskSnapshot> direct = engine->AddTask("ftp://example.com/file", other, 1);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(dialog()->message, direct.error().message());
  EXPECT_EQ(window->urlEntry.text, "ftp://example.com/file");
  EXPECT_TRUE(window->items.empty());
  EXPECT_TRUE(window->hintShown);
  EXPECT_EQ(cfg.SavePath, other);
  EXPECT_NE(settingsText().find(other), std::string::npos);
}

TEST_F(MainWindowTest, AddingByEnterShowsTheCardAtOnce) {
  Open();
  TypeLink(std::string("  ") + kDeadLink + " ");
  PressEnter();
  // Before any engine event was applied:
  ASSERT_EQ(window->taskBox.size(), 1u);
  const std::string id = window->taskBox[0];
  EXPECT_EQ(id, "task-1");
  EXPECT_EQ(window->snaps.at(id).URL, kDeadLink);
  EXPECT_TRUE(window->urlEntry.text.empty());
  EXPECT_FALSE(window->hintShown);
  EXPECT_EQ(window->countLabel.text, "任务 1 · 下载中 0 · 并发上限 5");
  Frame();
  EXPECT_TRUE(gui.Has("task-1/cancel"));
  EXPECT_FALSE(gui.Has("emptyHint"));

  // The engine was asked to start it: it probes, and fails on the dead port.
  ASSERT_TRUE(PumpUntil([&] { return window->snaps.at(id).Status == StatusFailed; }));
  EXPECT_FALSE(window->items.at(id)->snap.Error.empty());
  EXPECT_TRUE(window->items.at(id)->btnStart.visible);
}

TEST_F(MainWindowTest, AddingByTheButtonAndRefusingTheSameLinkAgain) {
  Open();
  TypeLink(kDeadLink);
  Click("addBtn");
  ASSERT_EQ(window->items.size(), 1u);
  EXPECT_TRUE(window->urlEntry.text.empty());

  // The same link again is a duplicate for the engine.
  TypeLink(kDeadLink);
  Click("addBtn");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(window->items.size(), 1u);
  EXPECT_EQ(window->urlEntry.text, kDeadLink);
}

TEST_F(MainWindowTest, CardsFollowSnapshotsAndRemovalsInOrder) {
  Open();
  Deliver(Snap("task-7", StatusQueued));
  ASSERT_EQ(window->items.count("task-7"), 1u);
  EXPECT_FALSE(window->hintShown);
  EXPECT_TRUE(window->items.at("task-7")->btnPause.visible);

  TaskSnapshot downloading = Snap("task-7", StatusDownloading, 2048);
  downloading.Downloaded = 1024;
  Deliver(downloading);
  const taskItem& card = *window->items.at("task-7");
  EXPECT_EQ(card.badge.text.text, "下载中");
  EXPECT_EQ(card.progress.text, "25.0%   1.0 KB / 4.0 KB");
  EXPECT_EQ(window->countLabel.text, "任务 1 · 下载中 1 · 并发上限 5");
  EXPECT_EQ(window->speedLabel.text, "总速度  2.0 KB/s");

  TaskSnapshot gone = Snap("task-7", StatusCanceled);
  gone.Removed = true;
  Deliver(gone);
  EXPECT_EQ(window->items.count("task-7"), 0u);
  EXPECT_EQ(window->snaps.count("task-7"), 0u);
  EXPECT_TRUE(window->taskBox.empty());
  EXPECT_TRUE(window->hintShown);
  EXPECT_EQ(window->countLabel.text, "任务 0 · 下载中 0 · 并发上限 5");
  Frame();
  EXPECT_TRUE(gui.Has("emptyHint"));
}

TEST_F(MainWindowTest, SnapshotsOfRemovedTasksAreIgnored) {
  Open();
  Deliver(Snap("task-3", StatusDownloading, 100));
  TaskSnapshot gone = Snap("task-3", StatusCanceled);
  gone.Removed = true;
  Deliver(gone);
  const std::string count = window->countLabel.text;

  EXPECT_EQ(count, "任务 0 · 下载中 0 · 并发上限 5");

  // Applied directly, on this (the GUI) thread, to see that nothing happens.
  window->countLabel.text = "sentinel";  // shows whether the bar was recomputed
  window->applySnapshot(Snap("task-3", StatusDownloading, 100));
  EXPECT_EQ(window->items.count("task-3"), 0u);
  EXPECT_EQ(window->snaps.count("task-3"), 0u);
  EXPECT_EQ(window->countLabel.text, "sentinel");
}

TEST_F(MainWindowTest, RemovalOfAnUnknownTaskRecordsItAndRecomputesTheStatusBar) {
  Open();
  TaskSnapshot gone = Snap("task-9", StatusCanceled);
  gone.Removed = true;
  Publish(gone);
  ASSERT_TRUE(PumpUntil([&] { return window->removed.count("task-9") > 0; }));
  EXPECT_EQ(window->countLabel.text, "任务 0 · 下载中 0 · 并发上限 5");
  EXPECT_TRUE(window->hintShown);
  Deliver(Snap("task-9", StatusPending));
  EXPECT_TRUE(window->items.empty());
}

TEST_F(MainWindowTest, StatusBarAddsTheSpeedOfEveryCard) {
  Open();
  Deliver(Snap("task-1", StatusDownloading, 1024));
  Deliver(Snap("task-2", StatusPaused, 512));
  Deliver(Snap("task-3", StatusDownloading, 512));
  EXPECT_EQ(window->speedLabel.text, "总速度  2.0 KB/s");
  EXPECT_EQ(window->countLabel.text, "任务 3 · 下载中 2 · 并发上限 5");
  Frame();
  EXPECT_TRUE(gui.Has("speedLabel"));
  EXPECT_LT(gui.Rect("speedLabel").x1, gui.Rect("countLabel").x0);
}

// What follows the total speed stays put whatever the figure: 限速 and the
// buttons are where the mouse left them.
TEST_F(MainWindowTest, TheStatusBarKeepsItsPlacesAsTheSpeedChanges) {
  Open();
  const double speeds[] = {0, 999, 908.9 * 1024, 1023.9 * 1024, 12.5 * 1024 * 1024, 1023.9 * 1024 * 1024};
  std::vector<float> limit, pauseAll, resumeAll;
  for (double speed : speeds) {
    window->applySnapshot(Snap("task-1", StatusDownloading, speed));
    for (int i = 0; i < 2; ++i) Frame();
    SCOPED_TRACE(window->speedLabel.text);
    limit.push_back(gui.Rect("limitLabel").x0);
    pauseAll.push_back(gui.Rect("pauseAll").x0);
    resumeAll.push_back(gui.Rect("resumeAll").x0);
    EXPECT_LT(gui.Rect("speedLabel").x1, limit.back()) << "the figure runs into 限速";
  }
  for (size_t i = 1; i < limit.size(); ++i) {
    EXPECT_EQ(limit[i], limit[0]) << speeds[i];
    EXPECT_EQ(pauseAll[i], pauseAll[0]) << speeds[i];
    EXPECT_EQ(resumeAll[i], resumeAll[0]) << speeds[i];
  }
}

TEST_F(MainWindowTest, CancelAsksFirstWithTheFileName) {
  Open();
  Deliver(Snap("task-4", StatusPaused));
  Click("task-4/cancel");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->kind, Dialogs::Kind::Confirm);
  EXPECT_EQ(dialog()->title, "取消任务");
  EXPECT_EQ(dialog()->message, "确定取消“task-4.bin”并删除已下载的文件与进度吗？");
  Click("dialog/no");
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(window->items.count("task-4"), 1u);

  TaskSnapshot unnamed = Snap("task-4", StatusPaused);
  unnamed.FileName.clear();
  Deliver(unnamed);
  Click("task-4/cancel");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->message, "确定取消“该任务”并删除已下载的文件与进度吗？");
}

TEST_F(MainWindowTest, ConfirmedCancelRemovesTheCardWhenTheEngineSaysSo) {
  Open();
  TypeLink(kDeadLink);
  PressEnter();
  ASSERT_TRUE(PumpUntil([&] { return window->snaps.at("task-1").Status == StatusFailed; }));

  Click("task-1/cancel");
  Click("dialog/no");
  EXPECT_EQ(window->items.count("task-1"), 1u);

  Click("task-1/cancel");
  Click("dialog/yes");
  ASSERT_TRUE(PumpUntil([&] { return window->removed.count("task-1") > 0; }));
  EXPECT_TRUE(window->items.empty());
  EXPECT_TRUE(window->hintShown);
}

TEST_F(MainWindowTest, OpeningWithoutAPathShowsTheError) {
  Open();
  window->callbacks().open("  ");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->message, "文件路径为空");
}

TEST_F(MainWindowTest, CloseRequestShutsTheEngineDownAndClosesTheWindow) {
  testing::ScriptedServer server;
  server.Serve("/slow.bin", testing::Script::File(std::string(4 * 1024 * 1024, 'k')).Ranges().StallAfter(1000));
  Open();
  TypeLink(server.Url("/slow.bin"));
  PressEnter();
  ASSERT_EQ(window->snaps.size(), 1u);
  const std::string id = window->snaps.begin()->first;
  ASSERT_TRUE(PumpUntil([&] { return window->snaps.at(id).Status == StatusDownloading; }));
  EXPECT_FALSE(window->win.closed());

  window->win.RequestClose();
  EXPECT_TRUE(window->win.closed());
  // Shut down: the running download was paused, its progress kept.
  EXPECT_TRUE(PumpUntil([&] { return window->snaps.at(id).Status == StatusPaused; }));
  EXPECT_TRUE(platform::StatPath(ProgressPath(window->snaps.at(id).FilePath)).ok());
}

TEST_F(MainWindowTest, FolderChosenInTheDialogBecomesTheSaveFolder) {
  const std::string target = home.file("下载 文件夹");
  ASSERT_TRUE(platform::CreateFolders(target).ok());
  Open();
  Click("folderBtn");
  ASSERT_NE(dialog(), nullptr);
  ASSERT_EQ(dialog()->kind, Dialogs::Kind::Folder);
  window->dialogs.Current()->browser->pathEntry.SetText(target);
  Click("dialog/go");
  ASSERT_EQ(window->dialogs.Current()->browser->current(), target);
  Click("dialog/choose");
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(window->saveEntry.text, target);
  EXPECT_EQ(cfg.SavePath, target);
  EXPECT_NE(settingsText().find(target), std::string::npos);
}

TEST_F(MainWindowTest, OnlyCardsInViewAreDrawn) {
  Open();
  for (int i = 1; i <= 1000; ++i) window->applySnapshot(Snap(Format("task-%d", i), StatusDownloading, 1));
  Frame();
  int drawn = 0;
  for (const auto& [key, rect] : gui.gui().traced()) drawn += key.size() > 5 && key.substr(key.size() - 5) == "/name";
  EXPECT_GT(drawn, 0);
  EXPECT_LT(drawn, 30);
  EXPECT_TRUE(gui.Has("task-1000/name")) << "the newest first";
  EXPECT_FALSE(gui.Has("task-1/name"));
  EXPECT_EQ(window->countLabel.text, "任务 1000 · 下载中 1000 · 并发上限 5");
  // The scrollbar came with the cards: the width they are drawn at follows.
  for (int i = 0; i < Gui::kLayoutFrames; ++i) Frame();
  EXPECT_FALSE(LayoutPending()) << "a still window is built once per frame";
}

TEST_F(MainWindowTest, EverythingFitsAtTheMinimumSize) {
  Open();
  EXPECT_EQ(window->win.minWidth(), MainWindow::kMinWidth);
  EXPECT_EQ(window->win.minHeight(), MainWindow::kMinHeight);
  EXPECT_LE(MainWindow::kMinWidth, 800 - 2 * 8) << "an 800-pixel screen holds it with its frame";
  EXPECT_LE(MainWindow::kMinHeight, 600 - 40);
  ImGui::GetIO().DisplaySize = ImVec2(MainWindow::kMinWidth, MainWindow::kMinHeight);
  // The widest statistics line a card shows whole: completed with a digest.
  TaskSnapshot done = Snap("task-1", StatusCompleted);
  done.FileName = "一个名字很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长的文件.iso";
  done.FileSize = 1024LL << 30;
  done.Downloaded = done.FileSize;
  done.Duration = 99LL * 3600 * 1'000'000'000 + 59LL * 60 * 1'000'000'000;
  done.Digest = done.ExpectedDigest = done.MD5 = done.ExpectedMD5 = "0123456789abcdef0123456789abcdef";
  done.Threads = 64;
  window->applySnapshot(done);
  TaskSnapshot running = Snap("task-2", StatusDownloading, 1023.9 * 1024 * 1024);
  running.Threads = 64;
  window->applySnapshot(running);
  for (int i = 0; i < 3; ++i) Frame();

  const float right = MainWindow::kMinWidth;
  auto before = [this](const std::string& a, const std::string& b) {
    EXPECT_LT(gui.Rect(a).x1, gui.Rect(b).x0) << a << " runs into " << b;
  };
  before("urlEntry", "addBtn");
  before("threadSelect", "saveEntry");
  before("saveEntry", "folderBtn");
  EXPECT_GE(gui.Rect("saveEntry").x1 - gui.Rect("saveEntry").x0, 150) << "room to read a folder";
  EXPECT_LE(gui.Rect("folderBtn").x1, right);
  before("filterFailed", "searchEntry");
  before("searchEntry", "clearBtn");
  EXPECT_GE(gui.Rect("searchEntry").x1 - gui.Rect("searchEntry").x0, 150) << "room to type a search";
  EXPECT_LE(gui.Rect("clearBtn").x1, right);
  before("speedLabel", "countLabel");
  EXPECT_LE(gui.Rect("countLabel").x1, right);

  const ItemRect stats = gui.Rect("task-1/stats");
  EXPECT_EQ(window->items.at("task-1")->stats.text.find("…"), std::string::npos);
  EXPECT_NEAR(stats.x1 - stats.x0, ImGui::CalcTextSize(window->items.at("task-1")->stats.text.c_str()).x, 1)
      << "the longest line is shown whole";
  EXPECT_LE(stats.x1, gui.Rect("task-1/progress").x1);
  before("task-1/name", "task-1/open");  // and ends before the badge, as the card test checks
  EXPECT_LT(gui.Rect("task-1/open").y1, gui.Rect("speedLabel").y0) << "a whole card is in view";
  before("task-2/cancel", "task-2/open");
  // The longest button row: a failed card's 重试, 更新链接, 取消, 删除记录.
  TaskSnapshot failed = running;
  failed.Status = StatusFailed;
  failed.Error = "链接已失效（HTTP 403）：请重新获取下载链接，再用“更新链接”继续";
  window->applySnapshot(failed);
  for (int i = 0; i < 3; ++i) Frame();
  before("task-2/start", "task-2/updateLink");
  before("task-2/forget", "task-2/open");
}

TEST_F(MainWindowTest, OnlySnapshotsThatChangeWhatIsShownAskForAFrame) {
  Open();
  window->win.TakeInvalidated();
  TaskSnapshot s = Snap("task-1", StatusDownloading, 1024);
  s.Downloaded = 1024;
  window->applySnapshot(s);
  EXPECT_TRUE(window->win.TakeInvalidated()) << "a new card";
  window->applySnapshot(s);
  EXPECT_FALSE(window->win.TakeInvalidated()) << "the same figures again";
  s.Duration = 300'000'000;  // "已用" shows whole seconds: "0 秒" both times
  window->applySnapshot(s);
  window->win.TakeInvalidated();
  s.Duration = 600'000'000;
  window->applySnapshot(s);
  EXPECT_FALSE(window->win.TakeInvalidated());
  s.Downloaded = 2048;
  window->applySnapshot(s);
  EXPECT_TRUE(window->win.TakeInvalidated()) << "new bytes";
  s.Speed = 4096;
  window->applySnapshot(s);
  EXPECT_TRUE(window->win.TakeInvalidated()) << "a new speed";
  TaskSnapshot gone = s;
  gone.Removed = true;
  window->applySnapshot(gone);
  EXPECT_TRUE(window->win.TakeInvalidated()) << "a card went";
}

TEST_F(MainWindowTest, SeveralLinksAtOnceAddOneTaskEachAndNameTheRejectedOnes) {
  Open();
  const std::string a = "http://127.0.0.1:1/a.bin", b = "http://127.0.0.1:1/b.bin";
  // As a paste of lines reaches the field (line breaks as blanks), and typed blanks.
  window->urlEntry.SetText(a + "   ftp://example.com/c.bin \u3000" + b + " " + a);
  Click("urlEntry");
  PressEnter();
  ASSERT_EQ(window->taskBox.size(), 2u);
  EXPECT_EQ(window->snaps.at(window->taskBox[0]).URL, a);
  EXPECT_EQ(window->snaps.at(window->taskBox[1]).URL, b);
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->message, "2 个链接未能添加：\nftp://example.com/c.bin：请输入合法的 http/https 下载链接\n" + a +
                                   "：该链接已经在任务列表中");
  EXPECT_EQ(window->urlEntry.text, "ftp://example.com/c.bin " + a) << "the rejected links stay to be corrected";

  // All accepted: the field empties and no dialog follows.
  Click("dialog/ok");
  window->urlEntry.SetText("http://127.0.0.1:1/d.bin\thttp://127.0.0.1:1/e.bin");
  Click("urlEntry");
  PressEnter();
  EXPECT_EQ(window->taskBox.size(), 4u);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_TRUE(window->urlEntry.text.empty());
}

TEST_F(MainWindowTest, ANewCardOnALongListIsScrolledIntoView) {
  Open();
  for (int i = 1; i <= 40; ++i) window->applySnapshot(Snap(Format("old-%d", i), StatusPaused));
  Frame();
  EXPECT_TRUE(gui.Has("old-40/name")) << "the newest first";
  EXPECT_FALSE(gui.Has("old-1/name")) << "the list is longer than the window";
  EXPECT_TRUE(window->scrollTarget.empty()) << "cards that were already there ask for nothing";

  // The user scrolls down the list, then adds a link.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(gui.Rect("old-40/name").centerX(), gui.Rect("old-40/name").centerY());
  for (int i = 0; i < 20; ++i) {
    io.MouseWheel = -5;
    Frame();
  }
  ASSERT_FALSE(gui.Has("old-40/name")) << "scrolled away from the top";
  TypeLink(kDeadLink);
  PressEnter();
  ASSERT_EQ(window->shown.front(), "task-1");
  Frame();
  Frame();
  EXPECT_TRUE(window->scrollTarget.empty()) << "the request is carried out once";
  ASSERT_TRUE(gui.Has("task-1/open")) << "the new card is drawn";
  EXPECT_LT(gui.Rect("task-1/open").y1, gui.Rect("speedLabel").y0) << "wholly in view";
  EXPECT_GT(gui.Rect("task-1/name").y0, gui.Rect("saveEntry").y1);
}

TEST_F(MainWindowTest, OpeningTheLocationNeverHoldsUpTheWindow) {
  Open();
  // A file manager that takes its time and then fails.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, called = false;
  window->revealFile = [&](const std::string& path) -> Result<void> {
    std::unique_lock<std::mutex> lock(mu);
    called = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return Errorf("没有文件管理器：%s", path);
  };
  window->callbacks().open("/tmp/a.iso");  // returns while the reveal still waits
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return called; }));
    EXPECT_EQ(dialog(), nullptr);
    release = true;
    cv.notify_all();
  }
  ASSERT_TRUE(PumpUntil([&] { return dialog() != nullptr; }));
  EXPECT_EQ(dialog()->message, "没有文件管理器：/tmp/a.iso");
  EXPECT_TRUE(window->win.TakeInvalidated()) << "the dialog is drawn";
}


// ---- links from outside, shortcuts, menus, the status bar's controls ----

// A server whose downloads start and then hang, so that they stay running.
struct HangingServer {
  HangingServer() {
    for (const char* path : {"/a.bin", "/b.bin"}) {
      server.Serve(path, testing::Script::File(std::string(8 * 1024 * 1024, 'h')).Ranges().StallAfter(64 * 1024));
    }
  }
  testing::ScriptedServer server;
};

TEST_F(MainWindowTest, SpaceAndTheContextMenuActOnTheSelectedCard) {
  HangingServer hanging;
  Open();
  TypeLink(hanging.server.Url("/a.bin"));
  PressEnter();
  const std::string id = window->taskBox.at(0);
  ASSERT_TRUE(PumpUntil([&] { return window->snaps.at(id).Status == StatusDownloading; }));

  Click(id + "/name");
  EXPECT_EQ(window->selected, id) << "a click on a card selects it";
  gui.Press(ImGuiKey_Space, content());
  ASSERT_TRUE(PumpUntil([&] { return window->snaps.at(id).Status == StatusPaused; })) << "Space pauses";

  RightClick(id + "/name");
  EXPECT_TRUE(gui.Has("cardMenu/继续"));
  EXPECT_TRUE(gui.Has("cardMenu/取消"));
  EXPECT_FALSE(gui.Has("cardMenu/暂停")) << "only the buttons the card shows";
  Click("cardMenu/继续");
  ASSERT_TRUE(PumpUntil([&] { return window->snaps.at(id).Status == StatusDownloading; })) << "the menu resumes";
  gui.Press(ImGuiKey_Space, content());
  ASSERT_TRUE(PumpUntil([&] { return window->snaps.at(id).Status == StatusPaused; }));

  // Space typed into a field stays text.
  Click("urlEntry");
  Type(" ");
  gui.Press(ImGuiKey_Space, content());
  Frame();
  EXPECT_EQ(window->snaps.at(id).Status, StatusPaused);
}

// Escape closes a card's menu; a right-click on another card while one is
// open opens that card's menu; the menu copies the link, and a completed
// download's path.
TEST_F(MainWindowTest, CardMenusCloseOnEscapeFollowTheRightClickAndCopy) {
  std::string clipboard;
  gui.UseClipboard(clipboard);
  Open();
  Deliver(Snap("task-1", StatusPaused));
  Deliver(Snap("task-2", StatusCompleted));
  RightClick("task-1/name");
  ASSERT_TRUE(gui.Has("cardMenu/继续"));
  EXPECT_FALSE(gui.Has("cardMenu/copyPath")) << "no file yet";
  gui.Press(ImGuiKey_Escape, content());
  Frame();
  EXPECT_FALSE(gui.Has("cardMenu/继续")) << "Escape closes the menu";

  RightClick("task-1/name");
  ASSERT_TRUE(gui.Has("cardMenu/继续"));
  RightClick("task-2/name");
  Frame();
  EXPECT_EQ(window->selected, "task-2");
  EXPECT_FALSE(gui.Has("cardMenu/继续"));
  ASSERT_TRUE(gui.Has("cardMenu/copyPath")) << "the second card's menu opened";
  Click("cardMenu/copyPath");
  EXPECT_EQ(clipboard, "/tmp/task-2.bin");
  RightClick("task-2/name");
  Click("cardMenu/copyLink");
  EXPECT_EQ(clipboard, "http://example.com/task-2");
}

TEST_F(MainWindowTest, PauseAllAndResumeAllActOnEveryDownload) {
  HangingServer hanging;
  Open();
  TypeLink(hanging.server.Url("/a.bin") + " " + hanging.server.Url("/b.bin"));
  PressEnter();
  ASSERT_EQ(window->taskBox.size(), 2u);
  auto all = [&](Status status) {
    return PumpUntil([&] {
      for (const auto& [id, s] : window->snaps) {
        if (s.Status != status) return false;
      }
      return true;
    });
  };
  ASSERT_TRUE(all(StatusDownloading));
  Click("pauseAll");
  ASSERT_TRUE(all(StatusPaused));
  Click("resumeAll");
  ASSERT_TRUE(all(StatusDownloading));
  Click("pauseAll");
  ASSERT_TRUE(all(StatusPaused));
}

TEST_F(MainWindowTest, CtrlVAnywhereAndThePasteMenuFillTheLinkField) {
  Open();
  SetClipboard("http://example.com/a.iso\nhttp://example.com/b.iso");
  ClickEmptySpot();
  PressCtrlV();
  EXPECT_EQ(window->urlEntry.text, "http://example.com/a.iso http://example.com/b.iso");
  ClickEmptySpot();
  PressCtrlV();
  EXPECT_EQ(window->urlEntry.text, "http://example.com/a.iso http://example.com/b.iso")
      << "links the field holds are not pasted again";

  window->urlEntry.SetText("");
  SetClipboard("https://example.com/c.zip");
  RightClick("urlEntry");
  Click("linkMenu/paste");
  EXPECT_EQ(window->urlEntry.text, "https://example.com/c.zip");
  // The field's own Ctrl+V, after the links were offered already, adds nothing.
  Click("urlEntry");
  PressCtrlV();
  EXPECT_EQ(window->urlEntry.text, "https://example.com/c.zip");
}

// The link field's menu: 剪切 and 复制 take the selection (the whole text
// when nothing is selected), 全选 selects everything.
TEST_F(MainWindowTest, TheLinkFieldMenuCutsCopiesAndSelectsAll) {
  Open();
  TypeLink("http://example.com/a.iso");
  RightClick("urlEntry");
  Click("linkMenu/copy");
  EXPECT_EQ(ImGui::GetClipboardText(), std::string("http://example.com/a.iso")) << "nothing selected: all";

  Click("urlEntry");
  ImGuiIO& io = ImGui::GetIO();
  gui.Press(ImGuiKey_End, content());
  io.KeyShift = true;
  for (int i = 0; i < 4; ++i) gui.Press(ImGuiKey_LeftArrow, content());
  io.KeyShift = false;
  RightClick("urlEntry");
  Click("linkMenu/cut");
  EXPECT_EQ(ImGui::GetClipboardText(), std::string(".iso"));
  EXPECT_EQ(window->urlEntry.text, "http://example.com/a");

  RightClick("urlEntry");
  Click("linkMenu/selectAll");
  for (int i = 0; i < 3; ++i) Frame();  // the field takes the keyboard again
  Type("x");
  EXPECT_EQ(window->urlEntry.text, "x") << "typing replaces what 全选 selected";
}

TEST_F(MainWindowTest, ClipboardLinksAreOfferedWhenTheWindowGainsFocus) {
  Open();
  TypeLink(kDeadLink);
  PressEnter();
  SetClipboard(std::string("下载：") + kDeadLink + "，和 https://example.com/新.iso。还有 ftp://example.com/x");
  window->onFocusGained();
  EXPECT_EQ(window->urlEntry.text, "https://example.com/新.iso") << "only http(s) links not in the list";
  EXPECT_EQ(window->items.size(), 1u) << "offered, not started";

  window->urlEntry.SetText("");
  window->onFocusGained();
  EXPECT_EQ(window->urlEntry.text, "") << "the same clipboard is offered once";

  // The setting, in the link field's menu, turns it off and is saved.
  RightClick("urlEntry");
  Click("linkMenu/watchClipboard");
  EXPECT_FALSE(cfg.WatchClipboard);
  EXPECT_FALSE(Load().WatchClipboard);
  SetClipboard("https://example.com/other.iso");
  window->onFocusGained();
  EXPECT_EQ(window->urlEntry.text, "");
}

TEST_F(MainWindowTest, DroppedLinksAndTextFilesFillTheLinkField) {
  Open();
  const std::string list = home.write("links.txt", "http://example.com/1.iso\n# a comment\nhttps://example.com/2.iso\n");
  const std::string big = home.write("big.txt", std::string(2 << 20, ' ') + "http://example.com/big.iso");
  // A browser's link, whose escapes the window system decoded.
  window->onDropped({"http://example.com/a file.iso", list, big, home.path()});
  EXPECT_EQ(window->urlEntry.text,
            "http://example.com/a%20file.iso http://example.com/1.iso https://example.com/2.iso");
  EXPECT_TRUE(window->items.empty()) << "offered, not started";
}

TEST_F(MainWindowTest, LinksFromALaterStartAreAddedAndStarted) {
  Open();
  window->addLinks({"http://127.0.0.1:1/x.bin", "not a link", "http://127.0.0.1:1/y.bin"});
  ASSERT_EQ(window->taskBox.size(), 2u);
  EXPECT_EQ(window->snaps.at(window->taskBox[1]).URL, "http://127.0.0.1:1/y.bin");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->message, "1 个链接未能添加：\nnot a link：请输入合法的 http/https 下载链接");
  ASSERT_TRUE(PumpUntil([&] { return window->snaps.at(window->taskBox[0]).Status != StatusPending; }))
      << "started at once";
}

TEST_F(MainWindowTest, DownloadsFromTheBrowserAreStartedOnceEachBesidePlainLinks) {
  Open();
  window->setFilter(TaskFilter::Failed);
  const platform::HandedDownload d{"http://127.0.0.1:1/z.bin", "http://127.0.0.1:1/", "sid=1", "UA", "z.bin"};
  window->takeHandOff({"http://127.0.0.1:1/plain.bin", platform::EncodeHandedDownload(d)});
  ASSERT_EQ(window->taskBox.size(), 2u);
  EXPECT_EQ(window->snaps.at(window->taskBox[0]).URL, "http://127.0.0.1:1/plain.bin");
  const std::string id = window->taskBox[1];
  EXPECT_EQ(window->snaps.at(id).URL, d.url);
  EXPECT_EQ(window->filter, TaskFilter::All) << "the new card is seen at once";
  EXPECT_EQ(dialog(), nullptr);

  // A second click on the same link: no second download and no error, the
  // card is shown.
  window->setFilter(TaskFilter::Completed);
  window->selected.clear();
  window->takeHandOff({platform::EncodeHandedDownload(d)});
  EXPECT_EQ(window->taskBox.size(), 2u);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(window->selected, id);
  EXPECT_EQ(window->scrollTarget, id);
  EXPECT_EQ(window->filter, TaskFilter::All);
}

TEST_F(MainWindowTest, DownloadsThatEndInTheBackgroundAreNotified) {
  Open();
  std::vector<std::pair<std::string, std::string>> notes;
  window->notify = [&](const std::string& title, const std::string& body) { notes.emplace_back(title, body); };
  window->win.SetFocused(false);
  Deliver(Snap("task-1", StatusDownloading));
  Deliver(Snap("task-1", StatusCompleted));
  Deliver(Snap("task-1", StatusCompleted));  // no change: no second note
  TaskSnapshot failed = Snap("task-2", StatusDownloading);
  Deliver(failed);
  failed.Status = StatusFailed;
  failed.Error = "HTTP 404 Not Found";
  Deliver(failed);
  EXPECT_EQ(notes, (std::vector<std::pair<std::string, std::string>>{
                       {"下载完成", "task-1.bin"}, {"下载失败", "task-2.bin\nHTTP 404 Not Found"}}));

  window->win.SetFocused(true);
  Deliver(Snap("task-3", StatusDownloading));
  Deliver(Snap("task-3", StatusCompleted));
  EXPECT_EQ(notes.size(), 2u) << "the user sees the window: no note";
}

TEST_F(MainWindowTest, SpeedLimitAndDownloadsAtOnceAreSavedAndShown) {
  Open();
  EXPECT_EQ(window->speedLimit.value, 0);
  Click("speedLimit/combo");
  Click("speedLimit/1 MB/s");
  EXPECT_EQ(cfg.SpeedLimit, 1 << 20);
  EXPECT_EQ(Load().SpeedLimit, 1 << 20);

  Click("speedLimit/combo");
  Click("speedLimit/custom");
  Click("speedLimit/value");
  gui.Press(ImGuiKey_A, content());  // the field starts with the value in force
  window->speedLimit.customEntry.SetText("");
  Frame();
  Click("speedLimit/value");
  Type("abc");
  Click("speedLimit/ok");
  EXPECT_EQ(window->speedLimit.customError, "请输入大于 0 的数字，例如 500 或 1.5");
  EXPECT_EQ(cfg.SpeedLimit, 1 << 20) << "a bad value changes nothing";
  window->speedLimit.customEntry.SetText("");
  Frame();
  Click("speedLimit/value");
  Type("300");
  Click("speedLimit/KB/s");
  Click("speedLimit/ok");
  EXPECT_EQ(cfg.SpeedLimit, 300 * 1024) << window->speedLimit.customError;
  EXPECT_EQ(SpeedLimitText(cfg.SpeedLimit), "300 KB/s");

  Click("maxDownloadsSelect");
  Click("maxDownloadsSelect/3");
  EXPECT_EQ(cfg.MaxDownloads, 3);
  EXPECT_EQ(Load().MaxDownloads, 3);
  EXPECT_EQ(window->countLabel.text, "任务 0 · 下载中 0 · 并发上限 3");

  // The next start shows what was saved.
  window.reset();
  Open();
  EXPECT_EQ(window->speedLimit.value, 300 * 1024);
  EXPECT_EQ(window->maxDownloadsSelect.Shown(), "3");
}

// The number of downloads at once reaches the engine: saved at start, and
// when chosen while downloads wait.
TEST_F(MainWindowTest, DownloadsAtOnceReachTheEngine) {
  HangingServer hanging;
  ASSERT_TRUE(platform::CreateFolders(home.file(".config/dudazaz")).ok());
  ASSERT_TRUE(platform::WriteFile(settingsFile(), Format("{\"save_path\": \"%s\", \"max_downloads\": 1}",
                                                         home.file("Downloads"))).ok());
  Open();
  TypeLink(hanging.server.Url("/a.bin") + " " + hanging.server.Url("/b.bin"));
  PressEnter();
  ASSERT_EQ(window->taskBox.size(), 2u);
  const std::string first = window->taskBox[0], second = window->taskBox[1];
  ASSERT_TRUE(PumpUntil([&] {
    return window->snaps.at(first).Status == StatusDownloading && window->snaps.at(second).Status == StatusQueued;
  })) << "one at a time, in the order added";
  Click("maxDownloadsSelect");
  Click("maxDownloadsSelect/2");
  ASSERT_TRUE(PumpUntil([&] { return window->snaps.at(second).Status == StatusDownloading; }))
      << "a raise starts the waiting one";
}

TEST(SpeedLimitTextTest, TypedLimitsAndTheirTexts) {
  struct Case {
    const char* typed;
    bool megabytes;
    int64_t bytes;  // 0: refused
  };
  const Case cases[] = {
      {"500", false, 500 * 1024}, {" 1.5 ", true, 1536 * 1024}, {"0.5", false, 512},
      {"2", true, 2 << 20},       {"0", true, 0},                {"-1", true, 0},
      {"1e3", true, 0},           {"", false, 0},               {"abc", false, 0},
      {"200000", true, 0},
  };
  for (const Case& c : cases) {
    Result<int64_t> parsed = ParseSpeedLimit(c.typed, c.megabytes);
    if (c.bytes == 0) {
      EXPECT_FALSE(parsed.ok()) << c.typed;
    } else {
      ASSERT_TRUE(parsed.ok()) << c.typed;
      EXPECT_EQ(*parsed, c.bytes) << c.typed;
    }
  }
  EXPECT_EQ(SpeedLimitText(0), "不限速");
  EXPECT_EQ(SpeedLimitText(512 * 1024), "512 KB/s");
  EXPECT_EQ(SpeedLimitText(5 << 20), "5 MB/s");
  EXPECT_EQ(SpeedLimitText(1536 * 1024), "1.5 MB/s");
  EXPECT_EQ(SpeedLimitText(1000), "1000 B/s");
  EXPECT_EQ(SpeedLimitText(1500), "1.5 KB/s");
}

TEST(LinkIntakeTest, LinksAreFoundInTextAsPeopleWriteIt) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"见 https://example.com/a.iso。", {"https://example.com/a.iso"}},
      {"(http://example.com/b.zip), HTTP://EXAMPLE.COM/C", {"http://example.com/b.zip", "HTTP://EXAMPLE.COM/C"}},
      {"http://en.wikipedia.org/wiki/Foo_(bar) end", {"http://en.wikipedia.org/wiki/Foo_(bar)"}},
      {"<https://example.com/d?x=1&y=2>\"https://example.com/e\"", {"https://example.com/d?x=1&y=2", "https://example.com/e"}},
      {"“http://example.com/中文.iso”，http://example.com/f", {"http://example.com/中文.iso", "http://example.com/f"}},
      {"http://a/1 http://a/1", {"http://a/1"}},
      {"ftp://example.com/x http:// https://", {}},
  };
  for (const auto& [text, links] : cases) EXPECT_EQ(ExtractLinks(text), links) << text;
}

// Downloads of a scripted server that end completed (a.bin, b.bin, with
// their MD5 as ETag), failed (missing.bin: 404) and running (slow.bin).
class ListWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    const std::string body(300 * 1024, 'k');
    Result<std::string> digest = fileMD5(source.write("body", body));
    ASSERT_TRUE(digest.ok());
    md5 = *digest;
    for (const char* name : {"/a.bin", "/b.bin"}) {
      server.Serve(name, testing::Script::File(body).Ranges().Header("ETag", "\"" + md5 + "\""));
    }
    server.Serve("/slow.bin", testing::Script::File(std::string(8 << 20, 's')).Ranges().StallAfter(100000));
  }

  // Adds the links in one go and waits until each has come where it goes.
  void AddAndWait(const std::vector<std::string>& names) {
    std::string links;
    for (const std::string& name : names) links += server.Url(name) + " ";
    window->urlEntry.SetText(links);
    Click("urlEntry");
    PressEnter();
    ASSERT_TRUE(PumpUntil([&] {
      for (const auto& [id, s] : window->snaps) {
        bool slow = s.URL.ends_with("/slow.bin");
        if (slow ? s.Downloaded == 0 : s.Status != StatusCompleted && s.Status != StatusFailed) return false;
      }
      return window->snaps.size() == names.size();
    }));
  }

  // The card of the download of `name`; null when there is none.
  const taskItem* Card(const std::string& name) {
    for (const auto& [id, item] : window->items) {
      if (item->snap.URL == server.Url(name)) return item.get();
    }
    return nullptr;
  }

  // Clicks a button of the card of `name` (e.g. "forget").
  void ClickOn(const std::string& name, const std::string& button) {
    const taskItem* card = Card(name);
    ASSERT_NE(card, nullptr) << name;
    Click(card->id + "/" + button);
  }

  testing::ScriptedServer server;
  TempDir source;
  std::string md5;
};

TEST_F(ListWindowTest, ARestartBringsEveryCardBackAsItWas) {
  Open();
  AddAndWait({"/a.bin", "/missing.bin", "/slow.bin"});
  const std::string error = Card("/missing.bin")->snap.Error;
  ASSERT_FALSE(error.empty());

  Restart();
  server.Serve("/slow.bin", testing::Script::File(std::string(8 << 20, 's')).Ranges());
  server.ReleaseStalls();
  ASSERT_EQ(window->items.size(), 3u);
  EXPECT_EQ(dialog(), nullptr) << "the list opened without a word";
  const taskItem* done = Card("/a.bin");
  const taskItem* failed = Card("/missing.bin");
  const taskItem* paused = Card("/slow.bin");
  ASSERT_TRUE(done && failed && paused);
  // Newest first, as they were added.
  EXPECT_EQ(window->shown, (std::vector<std::string>{paused->id, failed->id, done->id}));

  EXPECT_EQ(done->badge.text.text, "已完成");
  EXPECT_NE(done->stats.text.find("文件已保存"), std::string::npos);
  EXPECT_NE(done->stats.text.find("MD5 校验通过 " + md5), std::string::npos) << done->stats.text;
  EXPECT_TRUE(done->btnOpenFile.visible);
  EXPECT_EQ(failed->badge.text.text, "失败");
  EXPECT_EQ(failed->errorDetail, error);
  EXPECT_EQ(failed->btnStart.text, "重试");
  EXPECT_TRUE(failed->btnStart.visible);
  EXPECT_EQ(paused->badge.text.text, "已暂停");
  EXPECT_GT(paused->snap.Downloaded, 0);

  // The paused one goes on where it stopped.
  Click(paused->id + "/resume");
  const std::string pausedId = paused->id;
  ASSERT_TRUE(PumpUntil([&] { return window->snaps.at(pausedId).Status == StatusCompleted; }));
}

// 重试 after a failed check starts over from the first byte: at once, and
// after a restart just the same.
TEST_F(ListWindowTest, RetryAfterAFailedCheckFetchesTheFileAgain) {
  const std::string replaced(300 * 1024, 'n');
  Result<std::string> replacedMD5 = fileMD5(source.write("replaced", replaced));
  ASSERT_TRUE(replacedMD5.ok());
  // A digest header, not an ETag: an ETag that is not the MD5 is no verdict.
  const std::string wrong = "0123456789abcdef0123456789abcdef";
  for (const char* name : {"/now.bin", "/later.bin"}) {
    server.Serve(name, testing::Script::File(std::string(300 * 1024, 'o')).Ranges().Header("X-Checksum-Md5", wrong));
  }
  Open();
  AddAndWait({"/now.bin", "/later.bin"});
  for (const char* name : {"/now.bin", "/later.bin"}) {
    ASSERT_EQ(Card(name)->snap.Status, StatusFailed) << name;
    ASSERT_EQ(Card(name)->btnStart.text, "重试");
    // The file on the server was replaced, which is why the check failed.
    server.Serve(name, testing::Script::File(replaced).Ranges().Header("ETag", "\"" + *replacedMD5 + "\""));
  }

  auto retry = [&](const std::string& name) {
    const std::string id = Card(name)->id;
    const size_t before = server.RequestCount();
    ClickOn(name, "start");
    ASSERT_TRUE(PumpUntil([&] { return window->snaps.at(id).Status == StatusCompleted; })) << name;
    EXPECT_EQ(platform::ReadFile(window->snaps.at(id).FilePath).value(), replaced) << name;
    int64_t sent = 0;
    for (const testing::SentBody& body : server.BodiesSent(before)) sent += body.bytes;
    EXPECT_GE(sent, static_cast<int64_t>(replaced.size())) << name << ": fetched again whole";
  };
  retry("/now.bin");
  Restart();
  retry("/later.bin");
}

TEST_F(ListWindowTest, RecordsGoOneByOneOrAllCompletedAtOnceAndTheFilesStay) {
  Open();
  AddAndWait({"/a.bin", "/b.bin", "/missing.bin", "/gone.bin", "/slow.bin"});
  const std::string fileA = Card("/a.bin")->snap.FilePath;
  EXPECT_TRUE(window->clearBtn.enabled);
  ClickOn("/slow.bin", "pause");
  ASSERT_TRUE(PumpUntil([&] { return Card("/slow.bin")->snap.Status == StatusPaused; }));
  ASSERT_EQ(Card("/gone.bin")->snap.Status, StatusFailed);

  // 删除记录 asks first.
  ClickOn("/missing.bin", "forget");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->title, "删除记录");
  // A download whose probe failed has no name yet, nor a file.
  EXPECT_EQ(dialog()->message, "确定从列表中删除“该任务”的记录吗？");
  Click("dialog/no");
  EXPECT_NE(Card("/missing.bin"), nullptr);
  // Delete asks the same for the selected card.
  ClickOn("/missing.bin", "name");
  gui.Press(ImGuiKey_Delete, content());
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->title, "删除记录");
  Click("dialog/yes");
  EXPECT_EQ(Card("/missing.bin"), nullptr);
  EXPECT_TRUE(window->selected.empty());
  EXPECT_EQ(window->items.size(), 4u);

  // 清除已完成 asks, saying how many; a failed and a paused download stay.
  Click("clearBtn");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->title, "清除已完成");
  EXPECT_EQ(dialog()->message, "确定从列表中删除 2 个已完成下载的记录吗？文件会保留。");
  Click("dialog/no");
  EXPECT_EQ(window->items.size(), 4u);
  Click("clearBtn");
  Click("dialog/yes");
  EXPECT_EQ(window->items.size(), 2u);
  EXPECT_EQ(Card("/a.bin"), nullptr);
  EXPECT_EQ(Card("/b.bin"), nullptr);
  ASSERT_NE(Card("/gone.bin"), nullptr);
  ASSERT_NE(Card("/slow.bin"), nullptr);
  EXPECT_FALSE(window->clearBtn.enabled);
  EXPECT_TRUE(platform::StatPath(fileA).ok()) << "the files stay";

  // Gone for good: nothing comes back, and the links can be added again;
  // the failed and the paused download come back as they were.
  Restart();
  ASSERT_EQ(window->items.size(), 2u);
  ASSERT_NE(Card("/gone.bin"), nullptr);
  EXPECT_EQ(Card("/gone.bin")->snap.Status, StatusFailed);
  ASSERT_NE(Card("/slow.bin"), nullptr);
  EXPECT_EQ(Card("/slow.bin")->snap.Status, StatusPaused);
  TypeLink(server.Url("/a.bin"));
  PressEnter();
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(window->items.size(), 3u);
}

// An unfinished download's file is never left without its progress file:
// 删除记录 says the partial file goes too, and it does.
TEST_F(ListWindowTest, ForgettingAnUnfinishedDownloadDeletesItsPartialFile) {
  Open();
  AddAndWait({"/slow.bin"});
  ClickOn("/slow.bin", "pause");
  ASSERT_TRUE(PumpUntil([&] { return Card("/slow.bin")->snap.Status == StatusPaused; }));
  const std::string data = Card("/slow.bin")->snap.FilePath;
  ASSERT_TRUE(platform::StatPath(data).ok());
  ASSERT_TRUE(PumpUntil([&] { return platform::StatPath(ProgressPath(data)).ok(); }));
  ClickOn("/slow.bin", "forget");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_NE(dialog()->message.find("未下载完的部分文件也会一并删除"), std::string::npos) << dialog()->message;
  EXPECT_NE(dialog()->message.find(data), std::string::npos);
  Click("dialog/yes");
  // The paused card may come before its run has ended; then the window
  // says so, and a second try a moment later goes through.
  for (int i = 0; i < 50 && Card("/slow.bin") && dialog() && dialog()->kind == Dialogs::Kind::Error; ++i) {
    Click("dialog/ok");
    std::this_thread::sleep_for(100ms);
    ClickOn("/slow.bin", "forget");
    Click("dialog/yes");
  }
  EXPECT_EQ(Card("/slow.bin"), nullptr);
  EXPECT_FALSE(platform::StatPath(data).ok()) << "a partial file left behind";
  EXPECT_FALSE(platform::StatPath(ProgressPath(data)).ok());
  Restart();
  EXPECT_TRUE(window->items.empty());
}

TEST_F(ListWindowTest, DeletingTheFileOfACompletedDownloadAsksFirst) {
  Open();
  AddAndWait({"/a.bin"});
  const std::string file = Card("/a.bin")->snap.FilePath;
  ClickOn("/a.bin", "deleteFile");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->title, "删除文件");
  EXPECT_EQ(dialog()->message, "确定删除文件“a.bin”吗？文件将从磁盘上删除，记录也一并删除。");
  Click("dialog/no");
  EXPECT_TRUE(platform::StatPath(file).ok());
  ClickOn("/a.bin", "deleteFile");
  Click("dialog/yes");
  EXPECT_FALSE(platform::StatPath(file).ok());
  EXPECT_TRUE(window->items.empty());
  Restart();
  EXPECT_TRUE(window->items.empty());
}

// 同时下载 lowered while three run: two go back to the queue at once.
TEST_F(ListWindowTest, FewerDownloadsAtOnceHoldsAtOnce) {
  for (const char* name : {"/slow2.bin", "/slow3.bin"}) {
    server.Serve(name, testing::Script::File(std::string(8 << 20, 's')).Ranges().StallAfter(100000));
  }
  Open();
  window->urlEntry.SetText(server.Url("/slow.bin") + " " + server.Url("/slow2.bin") + " " + server.Url("/slow3.bin"));
  Click("urlEntry");
  PressEnter();
  ASSERT_TRUE(PumpUntil([&] { return window->countLabel.text.find("下载中 3 ·") != std::string::npos; }))
      << window->countLabel.text;
  window->maxDownloadsSelect.SetSelected("1");
  ASSERT_TRUE(PumpUntil([&] {
    return Card("/slow2.bin")->snap.Status == StatusQueued && Card("/slow3.bin")->snap.Status == StatusQueued;
  }));
  EXPECT_EQ(window->countLabel.text, "任务 3 · 下载中 1 · 并发上限 1");
  EXPECT_EQ(Card("/slow.bin")->snap.Status, StatusDownloading) << "the first added keeps running";
  for (const char* name : {"/slow2.bin", "/slow3.bin"}) {
    EXPECT_EQ(Card(name)->snap.Status, StatusQueued) << name;
    EXPECT_EQ(Card(name)->badge.text.text, "排队中");
  }
}

// A save folder under a file: said in Chinese when a download is added, and
// nothing is added (the download would only fail).
TEST_F(MainWindowTest, ASaveFolderUnderAFileIsRefusedInChinese) {
  Open();
  const std::string file = home.write("notes.txt", "a file");
  for (const std::string& folder : {file, JoinPath(file, "sub")}) {
    window->saveEntry.SetText(folder);
    TypeLink("http://example.com/a.iso");
    PressEnter();
    ASSERT_TRUE(window->dialogs.Current()) << folder;
    EXPECT_NE(window->dialogs.Current()->message.find("是一个文件，不是文件夹"), std::string::npos)
        << window->dialogs.Current()->message;
    EXPECT_TRUE(window->items.empty()) << folder;
    Click("dialog/ok");
    window->urlEntry.SetText("");
  }
}

// Every slot busy: a link pasted and one handed in by a second start of the
// program wait alike, 排队中 with their size known; from the moment they are
// added, neither offers 开始 as a download waiting to be started by hand.
TEST_F(ListWindowTest, ALinkHandedInWhileEverySlotIsBusyWaitsAsAPastedOneDoes) {
  Open();
  window->maxDownloadsSelect.SetSelected("1");
  AddAndWait({"/slow.bin"});
  auto startedAtOnce = [&](const char* name) {
    const taskItem* card = Card(name);
    ASSERT_NE(card, nullptr) << name;
    EXPECT_NE(card->snap.Status, StatusPending) << name;
    EXPECT_FALSE(card->btnStart.visible) << name << " offers 开始";
  };
  window->takeHandOff({server.Url("/b.bin")});
  startedAtOnce("/b.bin");
  window->urlEntry.SetText(server.Url("/a.bin"));
  Click("urlEntry");
  PressEnter();
  startedAtOnce("/a.bin");
  auto waiting = [&](const char* name) {
    const taskItem* card = Card(name);
    return card && card->snap.Status == StatusQueued && card->snap.FileSize == 300 * 1024;
  };
  EXPECT_TRUE(PumpUntil([&] { return waiting("/a.bin") && waiting("/b.bin"); }));
  for (const char* name : {"/a.bin", "/b.bin"}) {
    const taskItem* card = Card(name);
    ASSERT_NE(card, nullptr) << name;
    EXPECT_EQ(card->badge.text.text, "排队中") << name;
    EXPECT_EQ(card->stats.text.find("大小未知"), std::string::npos) << name << ": " << card->stats.text;
    EXPECT_FALSE(card->btnStart.visible) << name << " offers 开始 while it waits for a slot";
  }
}

TEST_F(ListWindowTest, OpeningAFileThatIsGoneSaysSoInsteadOfOpeningNothing) {
  std::vector<std::string> opened;
  std::mutex mu;
  auto recordOpen = [&](const std::string& path) -> Result<void> {
    std::lock_guard<std::mutex> lock(mu);
    opened.push_back(path);
    return {};
  };
  Open();
  window->openFile = recordOpen;
  AddAndWait({"/a.bin", "/b.bin"});
  const std::string fileA = Card("/a.bin")->snap.FilePath;
  ClickOn("/a.bin", "openFile");
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return !opened.empty();
  }));
  EXPECT_EQ(opened, std::vector<std::string>{fileA});

  // Deleted outside the program: found when the window gains the keyboard
  // back, without a click.
  ASSERT_TRUE(platform::RemovePath(fileA).ok());
  window->onFocusGained();
  EXPECT_NE(Card("/a.bin")->stats.text.find("文件已不存在"), std::string::npos);
  EXPECT_FALSE(Card("/a.bin")->btnDeleteFile.visible);
  EXPECT_TRUE(Card("/a.bin")->btnRedownload.visible);
  EXPECT_TRUE(Card("/a.bin")->btnForget.visible);
  // 打开文件 starts no opener and says why.
  ClickOn("/a.bin", "openFile");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_NE(dialog()->message.find("已不存在"), std::string::npos) << dialog()->message;
  Click("dialog/no");
  // A card in view looks again once its last look is old enough.
  const std::string fileB0 = Card("/b.bin")->snap.FilePath;
  ASSERT_TRUE(platform::RenameReplacing(fileB0, fileB0 + ".away").ok());
  Frame();
  EXPECT_NE(Card("/b.bin")->stats.text.find("文件已保存"), std::string::npos) << "looked at a moment ago";
  window->items.at(Card("/b.bin")->id)->fileCheckedAt -= MainWindow::kFileCheckInterval;
  Frame();
  EXPECT_NE(Card("/b.bin")->stats.text.find("文件已不存在"), std::string::npos);
  ASSERT_TRUE(platform::RenameReplacing(fileB0 + ".away", fileB0).ok());
  window->onFocusGained();
  EXPECT_NE(Card("/b.bin")->stats.text.find("文件已保存"), std::string::npos);

  // So it does after a restart, for a file moved away while it was closed.
  const std::string fileB = Card("/b.bin")->snap.FilePath;
  ASSERT_TRUE(platform::RenameReplacing(fileB, fileB + ".moved").ok());
  Restart();
  window->openFile = recordOpen;
  EXPECT_NE(Card("/b.bin")->stats.text.find("文件已不存在"), std::string::npos);
  EXPECT_NE(Card("/a.bin")->stats.text.find("文件已不存在"), std::string::npos);
  // Moved back, it opens again.
  ASSERT_TRUE(platform::RenameReplacing(fileB + ".moved", fileB).ok());
  ClickOn("/b.bin", "openFile");
  EXPECT_NE(Card("/b.bin")->stats.text.find("文件已保存"), std::string::npos);
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return opened.size() == 2;
  }));
  EXPECT_EQ(opened.back(), fileB);

  // 重新下载 fetches the gone file again into its folder.
  ClickOn("/a.bin", "redownload");
  ASSERT_TRUE(PumpUntil([&] {
    const taskItem* card = Card("/a.bin");
    return card && card->snap.Status == StatusCompleted && platform::StatPath(fileA).ok();
  }));
  EXPECT_EQ(window->items.size(), 2u) << "the old record went";
}

TEST_F(MainWindowTest, FiltersAndTheSearchShowTheMatchingCardsNewestFirst) {
  Open();
  struct Card {
    const char* id;
    Status status;
    const char* name;
  };
  const Card cards[] = {
      {"card-1", StatusCompleted, "Debian.iso"}, {"card-2", StatusFailed, "报告.pdf"},
      {"card-3", StatusPaused, "debian-src.tar"}, {"card-4", StatusDownloading, "电影.mkv"},
      {"card-5", StatusCompleted, "music.flac"},
  };
  for (const Card& c : cards) {
    TaskSnapshot s = Snap(c.id, c.status);
    s.FileName = c.name;
    window->applySnapshot(s);
  }
  using Ids = std::vector<std::string>;
  EXPECT_EQ(window->shown, (Ids{"card-5", "card-4", "card-3", "card-2", "card-1"}));

  struct Case {
    const char* tab;
    std::string search;
    Ids shown;
  };
  const Case cases[] = {
      {"filterActive", "", {"card-4", "card-3"}},
      {"filterCompleted", "", {"card-5", "card-1"}},
      {"filterFailed", "", {"card-2"}},
      {"filterAll", "DEBIAN", {"card-3", "card-1"}},           // names, any case
      {"filterAll", "example.com/card-4", {"card-4"}},          // links
      {"filterAll", "报告", {"card-2"}},
      {"filterCompleted", "debian", {"card-1"}},
      {"filterFailed", "debian", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tab) + " " + c.search);
    window->searchEntry.SetText(c.search);
    Click(c.tab);
    Frame();
    EXPECT_EQ(window->shown, c.shown);
    for (const std::string id : {"card-1", "card-2", "card-3", "card-4", "card-5"}) {
      const bool drawn = gui.Has(id + "/name");
      EXPECT_EQ(drawn, std::find(c.shown.begin(), c.shown.end(), id) != c.shown.end()) << id;
    }
    EXPECT_EQ(gui.Has("noMatchHint"), c.shown.empty());
  }

  // A card that changes its kind follows the filter.
  window->searchEntry.SetText("");
  Click("filterActive");
  Frame();
  window->applySnapshot(Snap("card-4", StatusCompleted));
  EXPECT_EQ(window->shown, (Ids{"card-3"}));
  // A link added while the filter would hide it brings every card back.
  Click("filterFailed");
  TypeLink(kDeadLink);
  PressEnter();
  EXPECT_EQ(window->filter, TaskFilter::All);
  EXPECT_EQ(window->shown.front(), "task-1");
}

}  // namespace
}  // namespace kelto

namespace kelto {
namespace {

// A download from the browser keeps its session: on every request, across
// a pause and a restart, never in the sidecar beside the file; its card says
// that it carries a login.
TEST_F(ListWindowTest, ADownloadFromTheBrowserKeepsItsSessionAcrossARestart) {
  Open();
  const platform::HandedDownload d{server.Url("/slow.bin"), server.Url("/page"), "sid=s3cret; theme=dark",
                                   "Browser/7", "chosen name.bin"};
  window->takeHandOff({platform::EncodeHandedDownload(d)});
  ASSERT_EQ(window->taskBox.size(), 1u);
  const std::string id = window->taskBox[0];
  ASSERT_TRUE(PumpUntil([&] { return window->snaps.at(id).Downloaded > 0; }));
  EXPECT_EQ(BaseName(window->snaps.at(id).FilePath), "chosen name.bin");
  EXPECT_NE(taskItem::statsText(window->snaps.at(id)).find("含登录信息"), std::string::npos);
  const std::string path = window->snaps.at(id).FilePath;

  Restart();
  Result<std::string> sidecar = platform::ReadFile(path + ".progress.json");
  ASSERT_TRUE(sidecar.ok()) << "the close saved the progress";
  EXPECT_EQ(sidecar->find("s3cret"), std::string::npos) << "the session stays out of the download folder";
  ASSERT_EQ(window->taskBox.size(), 1u);
  const std::string again = window->taskBox[0];
  EXPECT_NE(taskItem::statsText(window->snaps.at(again)).find("含登录信息"), std::string::npos);
  const size_t before = server.RequestCount();
  engine->Start(again);
  ASSERT_TRUE(server.WaitForRequests(before + 1, std::chrono::seconds(20)));

  const std::vector<testing::RecordedRequest> requests = server.Requests();
  ASSERT_GT(requests.size(), before);
  for (const auto& r : requests) {
    ASSERT_TRUE(r.Header("Cookie").has_value()) << r.method << " " << r.target;
    std::string cookie = *r.Header("Cookie");
    EXPECT_TRUE(cookie == "sid=s3cret; theme=dark" || cookie == "theme=dark; sid=s3cret") << cookie;
    EXPECT_EQ(r.Header("Referer"), server.Url("/page"));
    EXPECT_EQ(r.Header("User-Agent"), "Browser/7");
  }
}

// A link that expired: the failed card offers 更新链接. A link of another
// file is refused with the engine's words and changes nothing; a link of the
// same file (other validators) continues the download where it stopped, into
// the same file, and the list keeps the new link across a restart.
TEST_F(ListWindowTest, AnExpiredLinkTakesANewOneFromItsCard) {
  const std::string body = testing::PatternBytes(4 << 20);
  auto served = [](const std::string& bytes, const std::string& etag) {
    return testing::Script::File(bytes).Ranges().ETag(etag);
  };
  server.Serve("/old.bin", served(body, "\"a\"").ReplaceAfter(1 << 20, served(body, "\"a\"").RefuseGets(403)));
  server.Serve("/new.bin", served(body, "\"b\""));
  server.Serve("/other.bin", served(testing::PatternBytes(4 << 20, 99), "\"c\""));
  Open();
  // One connection: its second request comes after the link expired.
  window->threadSelect.SetSelected("1");
  AddAndWait({"/old.bin"});
  const std::string id = window->taskBox.at(0);
  const TaskSnapshot failed = window->snaps.at(id);
  ASSERT_EQ(failed.Status, StatusFailed);
  EXPECT_EQ(failed.Error, "链接已失效（HTTP 403）：请重新获取下载链接，再用“更新链接”继续");
  ASSERT_GT(failed.Downloaded, 0);
  ASSERT_TRUE(window->items.at(id)->btnUpdateLink.visible);

  // Escape: nothing asked of the engine.
  Click(id + "/updateLink");
  ASSERT_NE(dialog(), nullptr);
  ASSERT_EQ(dialog()->kind, Dialogs::Kind::Input);
  gui.Press(ImGuiKey_Escape, content());
  Frame();
  EXPECT_EQ(dialog(), nullptr);

  // Another file, pasted with Ctrl+V and confirmed with Enter: refused.
  Click(id + "/updateLink");
  SetClipboard(server.Url("/other.bin"));
  for (int i = 0; i < 3; ++i) Frame();  // the field takes the keyboard
  PressCtrlV();
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->entry->text, server.Url("/other.bin"));
  PressEnter();
  ASSERT_TRUE(PumpUntil([&] { return dialog() && dialog()->kind == Dialogs::Kind::Error; }));
  EXPECT_EQ(dialog()->message.find("新链接不是同一个文件"), 0u) << dialog()->message;
  EXPECT_EQ(window->snaps.at(id).URL, server.Url("/old.bin"));
  EXPECT_FALSE(window->items.at(id)->notes.checkingLink);
  EXPECT_TRUE(platform::StatPath(failed.FilePath + ".progress.json").ok()) << "the held bytes stay resumable";
  PressEnter();
  EXPECT_EQ(dialog(), nullptr);

  // The same file: pasted by the field's menu, confirmed by 确定.
  Click(id + "/updateLink");
  SetClipboard("  " + server.Url("/new.bin") + "\n");
  RightClick("dialog/input");
  Click("dialog/inputMenu/paste");
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(dialog()->entry->text, server.Url("/new.bin"));
  const size_t before = server.RequestCount();
  Click("dialog/ok");
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_TRUE(window->items.at(id)->notes.checkingLink) << "the card says the link is being checked";
  EXPECT_NE(window->items.at(id)->stats.text.find("正在检查新链接…"), std::string::npos);
  ASSERT_TRUE(PumpUntil([&] { return window->snaps.at(id).Status == StatusCompleted; }))
      << window->snaps.at(id).Error << (dialog() ? dialog()->message : "");
  EXPECT_EQ(window->snaps.at(id).URL, server.Url("/new.bin"));
  EXPECT_EQ(window->snaps.at(id).FilePath, failed.FilePath);
  EXPECT_TRUE(platform::ReadFile(failed.FilePath).value() == body) << "not byte for byte";
  int64_t sent = 0;
  for (const testing::SentBody& b : server.BodiesSent(before)) sent += b.bytes;
  EXPECT_LT(sent, static_cast<int64_t>(body.size())) << "the held bytes were fetched again";

  Restart();
  ASSERT_EQ(window->taskBox.size(), 1u);
  EXPECT_EQ(window->snaps.at(window->taskBox[0]).URL, server.Url("/new.bin")) << "the list lost the new link";
}

}  // namespace
}  // namespace kelto
