#include "ui/window.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/format.h"
#include "downloader/progress.h"
#include "gui/headless_gui.h"
#include "platform/files.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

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
    window = MainWindow::NewMainWindow(app, eng, cfg);
    Frame();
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

  // Hands snapshots to the window the way the engine does: through its queue.
  void Publish(const TaskSnapshot& s) { ASSERT_TRUE(eng.Events().TryPush(s)); }

  // Runs posted functions and frames until `done` holds (or 10 s pass).
  template <typename Pred>
  bool PumpUntil(Pred done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      app.WaitPosted(20ms);
      app.RunPosted();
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
  Engine eng;
  App app{"io.kelto.test"};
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
  Result<TaskSnapshot> direct = eng.AddTask("ftp://example.com/file", other, 1);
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
  EXPECT_TRUE(gui.Has("task-1/name"));
  EXPECT_FALSE(gui.Has("task-1000/name"));
  EXPECT_EQ(window->countLabel.text, "任务 1000 · 下载中 1000 · 并发上限 5");
}

TEST_F(MainWindowTest, EverythingFitsAtTheMinimumSize) {
  Open();
  EXPECT_EQ(window->win.minWidth(), MainWindow::kMinWidth);
  EXPECT_EQ(window->win.minHeight(), MainWindow::kMinHeight);
  ImGui::GetIO().DisplaySize = ImVec2(MainWindow::kMinWidth, MainWindow::kMinHeight);
  // The widest statistics line a card shows whole: completed with a digest.
  TaskSnapshot done = Snap("task-1", StatusCompleted);
  done.FileName = "一个名字很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长的文件.iso";
  done.FileSize = 1024LL << 30;
  done.Downloaded = done.FileSize;
  done.Duration = 99LL * 3600 * 1'000'000'000 + 59LL * 60 * 1'000'000'000;
  done.MD5 = done.ExpectedMD5 = "0123456789abcdef0123456789abcdef";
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
  EXPECT_FALSE(gui.Has("old-40/name")) << "the list is longer than the window";
  EXPECT_TRUE(window->scrollTarget.empty()) << "cards that were already there ask for nothing";

  TypeLink(kDeadLink);
  PressEnter();
  ASSERT_EQ(window->taskBox.back(), "task-1");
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

}  // namespace
}  // namespace kelto
