// The installer window's actions and states, driven without a display.

#include "installer/installer_window.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/headless_gui.h"

namespace kelto {
namespace {

// The window's fonts are found through fontconfig, whose process-wide state
// the leak checker reports unless it is released before the process ends.
class FontconfigRelease : public ::testing::Environment {
 public:
  // FcFini may only run once nothing uses fontconfig any more. An environment's TearDown runs
  // after the last test, when every fixture and its window have been destroyed.
  void TearDown() override { FcFini(); }
};
// Registration happens during static initialisation, before the tests are run. GoogleTest takes
// ownership of the environment, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kFontconfigRelease =
    ::testing::AddGlobalTestEnvironment(new FontconfigRelease);

// `installs` is filled by the install callback on the worker thread, hence `mu`. `launches` is
// appended without the lock, because the launch callback runs when a test answers the question on
// its own thread.
struct Calls {
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> installs;
  std::vector<std::pair<std::string, std::string>> launches;
};

// The callbacks given to the window capture this fixture and record into `calls`, so a test can
// check what the window asked for without installing or launching anything.
class InstallerWindowTest : public ::testing::Test {
 protected:
  InstallerWindowTest()
      : window(
            app, "/home/u/.local/share/Programs/KeltoDownloader",
            [this](const std::string& folder, bool desktop) -> Result<void> {
              std::lock_guard<std::mutex> lock(calls.mu);
              calls.installs.emplace_back(folder, desktop);
              // Read on the worker thread without a lock, so a test has to set `outcome` before it
              // starts the install.
              return outcome;
            },
            [this](const std::string& exe, const std::string& dir) { calls.launches.emplace_back(exe, dir); }) {}

  // Runs what the install worker posted, as the GUI thread's loop would.
  void runResult() {
    // A failed ASSERT only leaves this helper, not the calling test. The later expectations then
    // fail as well, because the result was never applied.
    ASSERT_TRUE(app.WaitPosted(std::chrono::seconds(20)));
    app.RunPosted();
  }

  void frame() {
    gui.Frame([this](Gui& g) { window.Draw(g); });
  }
  void click(const std::string& key) {
    gui.Click(key, [this](Gui& g) { window.Draw(g); });
  }

  // Covers the controls that are locked together while an install runs. The exit button is
  // expected to be enabled in both cases.
  void expectControlsEnabled(bool enabled) {
    EXPECT_EQ(window.installBtn.enabled, enabled);
    EXPECT_EQ(window.browseBtn.enabled, enabled);
    EXPECT_EQ(window.folderEnabled, enabled);
    EXPECT_EQ(window.desktopCheck.enabled, enabled);
    EXPECT_TRUE(window.exitBtn.enabled);
  }

  App app{"io.kelto.setup"};
  Calls calls;
  Result<void> outcome;
  testing::HeadlessGui gui{640, 400};
  // Declared last so that `app`, `calls`, `outcome` and `gui` exist before the window and its
  // callbacks do, and are destroyed after it.
  InstallerWindow window;
};

TEST_F(InstallerWindowTest, StartsReady) {
  EXPECT_EQ(window.win.title(), "Kelto 高速下载器 安装程序");
  EXPECT_EQ(window.win.width(), 640);
  EXPECT_EQ(window.win.height(), 400);
  EXPECT_TRUE(window.win.centered());
  EXPECT_EQ(window.title.text, "Kelto 高速下载器  1.0.0");
  EXPECT_TRUE(window.title.bold);
  EXPECT_EQ(window.folderEntry.text, "/home/u/.local/share/Programs/KeltoDownloader");
  EXPECT_TRUE(window.desktopCheck.checked);
  EXPECT_FALSE(window.progressVisible);
  EXPECT_EQ(window.status.text, "准备就绪，点击“开始安装”。");
  expectControlsEnabled(true);
  frame();
  for (const char* key : {"title", "folderEntry", "browseBtn", "desktopCheck", "status", "installBtn", "exitBtn"}) {
    EXPECT_TRUE(gui.Has(key)) << key;
  }
  EXPECT_FALSE(gui.Has("progress"));
  // The buttons stand at the bottom edge, the install button first.
  EXPECT_GT(gui.Rect("installBtn").y0, gui.Rect("status").y1);
  EXPECT_LT(gui.Rect("installBtn").x1, gui.Rect("exitBtn").x0);
  EXPECT_LT(gui.Rect("folderEntry").x1, gui.Rect("browseBtn").x0);
}

TEST_F(InstallerWindowTest, BlankFolderAsksForOneAndChangesNothing) {
  // A space and a tab count as blank: the folder is judged after trimming, not by its raw length.
  window.folderEntry.SetText(" \t ");
  window.startInstall();
  ASSERT_NE(window.dialogs.Current(), nullptr);
  EXPECT_EQ(window.dialogs.Current()->kind, Dialogs::Kind::Error);
  EXPECT_EQ(window.dialogs.Current()->message, "请填写安装目录");
  expectControlsEnabled(true);
  EXPECT_FALSE(window.progressVisible);
  EXPECT_TRUE(calls.installs.empty());
  frame();
}

TEST_F(InstallerWindowTest, FailedInstallShowsTheErrorTwiceAndAllowsAnotherTry) {
  // Set before the click, since the worker may call the install function as soon as it starts.
  outcome = Error("创建安装目录失败：mkdir /x: Permission denied");
  window.folderEntry.SetText("  /x  ");
  // The box starts checked, so one click clears it. The install callback must then receive `false`
  // for the desktop shortcut.
  click("desktopCheck");
  EXPECT_FALSE(window.desktopCheck.checked);
  click("installBtn");

  // The worker may already have finished here, but its result is only applied by RunPosted. The
  // in-progress state therefore stays put until `runResult`, and these checks do not race with the
  // worker.
  expectControlsEnabled(false);
  EXPECT_TRUE(window.progressVisible);
  EXPECT_DOUBLE_EQ(window.progress.value, 0.2);
  EXPECT_EQ(window.status.text, "正在复制程序文件…");
  frame();
  EXPECT_TRUE(gui.Has("progress"));

  runResult();
  {
    std::lock_guard<std::mutex> lock(calls.mu);
    ASSERT_EQ(calls.installs.size(), 1u);
    // The entry held "  /x  ", so the surrounding spaces must be removed before the folder reaches
    // the install function.
    EXPECT_EQ(calls.installs[0], std::make_pair(std::string("/x"), false));
  }
  EXPECT_EQ(window.status.text, "安装失败：创建安装目录失败：mkdir /x: Permission denied");
  EXPECT_FALSE(window.progressVisible);
  EXPECT_DOUBLE_EQ(window.progress.value, 0);
  expectControlsEnabled(true);
  ASSERT_NE(window.dialogs.Current(), nullptr);
  EXPECT_EQ(window.dialogs.Current()->kind, Dialogs::Kind::Error);
  EXPECT_EQ(window.dialogs.Current()->message, "创建安装目录失败：mkdir /x: Permission denied");
  frame();
  EXPECT_FALSE(window.win.closed());
}

TEST_F(InstallerWindowTest, SuccessAsksToStartTheDownloader) {
  // Either answer closes the window, so each pass needs a window of its own. Only the pass with
  // `true` may launch, which is why exactly one launch is expected after both.
  for (bool start : {false, true}) {
    InstallerWindow w(app, "/opt/kelto", [](const std::string&, bool) -> Result<void> { return {}; },
                      [this](const std::string& exe, const std::string& dir) { calls.launches.emplace_back(exe, dir); });
    // The local window shares the fixture's `app`, so `runResult` picks up its result too.
    w.startInstall();
    runResult();
    EXPECT_DOUBLE_EQ(w.progress.value, 1);
    EXPECT_TRUE(w.progressVisible);
    EXPECT_EQ(w.status.text, "安装完成，已安装到：/opt/kelto");
    EXPECT_FALSE(w.installBtn.enabled);
    Dialogs::Dialog* question = w.dialogs.Current();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->kind, Dialogs::Kind::Confirm);
    EXPECT_EQ(question->title, "安装完成");
    EXPECT_EQ(question->message, "Kelto 高速下载器 已安装完成。\n\n是否立即启动？");
    question->onConfirm(start);
    EXPECT_TRUE(w.win.closed());
  }
  ASSERT_EQ(calls.launches.size(), 1u);
  // The program path is the install folder plus the program's name, and the folder itself becomes
  // the working directory.
  EXPECT_EQ(calls.launches[0], std::make_pair(std::string("/opt/kelto/KeltoDownloader"), std::string("/opt/kelto")));
}

TEST_F(InstallerWindowTest, BrowsePutsTheChosenFolderItself) {
  window.browse();
  ASSERT_NE(window.dialogs.Current(), nullptr);
  ASSERT_EQ(window.dialogs.Current()->kind, Dialogs::Kind::Folder);
  // No value stands for a cancelled choice and must leave the entry as it was.
  window.dialogs.Current()->onFolderChosen(std::nullopt);
  EXPECT_EQ(window.folderEntry.text, "/home/u/.local/share/Programs/KeltoDownloader");
  // The choice arrives as a URI: the scheme is dropped and %20 becomes a space. No program folder
  // name is appended to what the user chose.
  window.dialogs.Current()->onFolderChosen("file:///opt/My%20Tools");
  EXPECT_EQ(window.folderEntry.text, "/opt/My Tools");
}

TEST_F(InstallerWindowTest, ExitClosesTheWindowInAnyState) {
  click("exitBtn");
  EXPECT_TRUE(window.win.closed());
}

TEST_F(InstallerWindowTest, LateResultAfterTheWindowIsGoneIsDropped) {
  std::mutex gate;
  // Holding the gate keeps the worker inside the install function until the window has been
  // destroyed.
  gate.lock();
  // The worker's copy of the install function, and with it this object, goes
  // when the worker has ended: after its last chance to post.
  auto held = std::make_shared<int>(0);
  // Taken before `held` is moved into the callback. It expires when the last copy of that callback
  // is destroyed, which makes the worker's end visible from here.
  std::weak_ptr<int> worker = held;
  {
    InstallerWindow w(app, "/opt/kelto",
                      [&gate, held = std::move(held)](const std::string&, bool) -> Result<void> {
                        std::lock_guard<std::mutex> wait(gate);
                        return {};
                      },
                      {});
    w.startInstall();
  }
  // Released only after the window's scope has closed, so the result is certain to come too late.
  gate.unlock();
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!worker.expired() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(worker.expired()) << "the install worker did not end";
  // No waiting is needed: the worker has ended, so nothing can be posted after this check.
  EXPECT_FALSE(app.WaitPosted(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace kelto
