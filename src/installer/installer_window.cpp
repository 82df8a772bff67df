/*
 * Builds and draws the installer window and carries an install from the button press to the
 * closing question. A press locks the controls and starts a detached worker, whose result is
 * posted back to the GUI thread. There a failure unlocks the controls for another try, while a
 * success asks whether to launch and then closes the window. Window and workers share a channel
 * whose mutex guards the app pointer, which is how the destructor cuts off late results.
 */
#include "installer/installer_window.h"

#include <imgui.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/path.h"
#include "base/utf8.h"
#include "installer/install.h"
#include "installer/layout.h"
#include "platform/shell_folders.h"
#include "gui/widgets.h"

namespace kelto {

// Co-owned by the window and its workers, so the mutex still exists for a worker that finishes
// after the window is destroyed.
struct InstallerWindow::Channel {
  std::mutex mu;
  App* app = nullptr;  // null once the window is gone; guarded by mu
};

void CheckBox::Draw(Gui& gui, std::string_view key) {
  gui.Need(text);
  // ImGui derives the id from "###" onwards, so the visible text can change without the box losing
  // its identity.
  std::string label = text + "###" + std::string(key);
  ImGui::BeginDisabled(!enabled);
  ImGui::Checkbox(label.c_str(), &checked);
  ImGui::EndDisabled();
  gui.Trace(key);
}

InstallerWindow::InstallerWindow(App& app, const std::string& folder, InstallFunc install, LaunchFunc launch)
    : app(app),
      win(Format("%s 安装程序", kProductName)),
      install_(std::move(install)),
      launch_(std::move(launch)),
      channel_(std::make_shared<Channel>()) {
  channel_->app = &app;
  win.Resize(640, 400);
  win.CenterOnScreen();
  // The callback keeps this object's address, which holds because the window can be neither copied
  // nor moved.
  win.SetContent([this](Gui& gui) { Draw(gui); });

  title = Label{Format("%s  %s", kProductName, kProductVersion), true};
  note.text = "按当前用户安装，不需要管理员权限。安装后可创建快捷方式，并在“设置 → 应用”中卸载。";
  folderCaption.text = "安装位置";
  folderEntry.SetText(folder);
  browseBtn = Button("浏览…", Icon::FolderOpen, [this] { browse(); });
  desktopCheck = CheckBox{"在桌面创建快捷方式", true, true};
  progress.min = 0;
  progress.max = 1;
  progress.SetValue(0);
  status.text = "准备就绪，点击“开始安装”。";
  installBtn = Button("开始安装", Icon::Download, [this] { startInstall(); });
  exitBtn = Button("退出", Icon::None, [this] { exitWindow(); });
}

InstallerWindow::~InstallerWindow() {
  // Waits at most for a worker that is just posting, not for a running install, which does not
  // hold the lock.
  std::lock_guard<std::mutex> lock(channel_->mu);
  channel_->app = nullptr;
}

void InstallerWindow::browse() {
  dialogs.ShowFolderOpen([this](std::optional<std::string> location) {
    // Without a location the field keeps its text.
    if (!location || location->empty()) return;
    // The chosen folder itself, as the platform writes paths; no subfolder is added.
    std::string path = localPathFromURI(*location);
    if (!path.empty()) folderEntry.SetText(path);
  });
}

void InstallerWindow::setControlsEnabled(bool enabled) {
  installBtn.enabled = enabled;
  browseBtn.enabled = enabled;
  // The entry has its own flag, applied in Draw. The exit button is left out on purpose of this
  // list, so the window can be closed during an install.
  folderEnabled = enabled;
  desktopCheck.enabled = enabled;
}

void InstallerWindow::startInstall() {
  // Trimmed here so that the worker, the success text and the launch path all use the same folder.
  std::string folder(TrimUnicodeSpace(folderEntry.text));
  if (folder.empty()) {
    dialogs.ShowError("请填写安装目录");
    return;
  }
  // Locked before the worker starts, so a second press cannot begin another install until
  // applyResult unlocks the controls.
  setControlsEnabled(false);
  progressVisible = true;
  // The install reports no progress, so the bar stays at 20% until the result arrives.
  progress.SetValue(0.2);
  status.text = "正在复制程序文件…";

  // The worker owns copies of everything it needs; it reaches the window only
  // through the channel, and only while the window exists.
  std::thread([install = install_, channel = channel_, folder, desktop = desktopCheck.checked, this] {
    Result<void> result = install(folder, desktop);
    std::lock_guard<std::mutex> lock(channel->mu);
    // The lock is held through Post, so the destructor cannot clear the pointer between the check
    // and the call.
    if (channel->app) channel->app->Post([this, result, folder] { applyResult(result, folder); });
  }).detach();
}

void InstallerWindow::applyResult(const Result<void>& result, const std::string& folder) {
  win.Invalidate();  // arrives by post: the window shows the outcome
  if (!result.ok()) {
    progress.SetValue(0);
    progressVisible = false;
    status.text = "安装失败：" + result.error().message();
    setControlsEnabled(true);
    dialogs.ShowError(result.error().message());
    return;
  }
  // The controls stay locked after a success, since either answer closes the window.
  progress.SetValue(1);
  status.text = "安装完成，已安装到：" + folder;
  dialogs.ShowConfirm("安装完成", Format("%s 已安装完成。\n\n是否立即启动？", kProductName),
                      [this, folder](bool start) { answerLaunch(start, folder); });
}

void InstallerWindow::answerLaunch(bool start, const std::string& folder) {
  // Calling an empty std::function would throw, hence the test of launch_.
  if (start && launch_) launch_(JoinPath(folder, platform::ProgramFileName(kAppProgram)), folder);
  win.Close();
}

void InstallerWindow::exitWindow() { win.Close(); }

void InstallerWindow::Draw(Gui& gui) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("installer###installer", nullptr, flags);
  const ImGuiStyle& style = ImGui::GetStyle();

  title.Draw(gui);
  gui.Trace("title");
  ImGui::Separator();
  // A wrap position of 0 wraps at the window's right edge.
  ImGui::PushTextWrapPos(0.0f);
  note.Draw(gui);
  ImGui::PopTextWrapPos();
  ImGui::Separator();

  ImGui::AlignTextToFramePadding();
  folderCaption.Draw(gui);
  ImGui::SameLine();
  ImGui::BeginDisabled(!folderEnabled);
  // The entry gets what the button and the gap leave: with 600 available, a button of 80 and
  // spacing of 8, it is 512 wide.
  folderEntry.Draw(gui, "folderEntry",
                   ImGui::GetContentRegionAvail().x - browseBtn.Width(gui) - style.ItemSpacing.x);
  ImGui::EndDisabled();
  ImGui::SameLine();
  browseBtn.Draw(gui, "browseBtn");

  desktopCheck.Draw(gui, "desktopCheck");
  // The bar keeps a width of its own instead of spanning the window.
  if (progressVisible) progress.Draw(gui, "progress", gui.px(240));
  ImGui::PushTextWrapPos(0.0f);
  status.Draw(gui);
  gui.Trace("status");
  ImGui::PopTextWrapPos();

  // The buttons sit at the bottom edge, from the left.
  const float bottom = ImGui::GetWindowHeight() - style.WindowPadding.y - ImGui::GetFrameHeight();
  // Moves the cursor down only. With bottom at 372, a cursor at 250 jumps to 372, while one at 390
  // stays, so tall content pushes the buttons down instead of being overlapped.
  if (ImGui::GetCursorPosY() < bottom) ImGui::SetCursorPosY(bottom);
  installBtn.Draw(gui, "installBtn");
  ImGui::SameLine();
  exitBtn.Draw(gui, "exitBtn");

  ImGui::End();
  dialogs.Draw(gui);
}

int runGUI(const std::string& folder) {
  App app("io.kelto.setup");
  // Declared after app and so destroyed before it, as the window's reference to app requires.
  InstallerWindow window(app, folder, install, launchApp);
  Result<void> ran = RunWindow(app, window.win);
  if (!ran.ok()) {
    std::fprintf(stderr, "%s\n", ran.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace kelto
