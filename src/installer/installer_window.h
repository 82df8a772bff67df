#pragma once

// The installer window: the install folder, the desktop shortcut choice, the
// install on a worker thread, and the question whether to start the
// downloader.
//
// Threads: everything runs on the GUI thread except the install itself, which
// runs on one worker thread per press of the install button and hands its
// result back through App::Post. The fields are public for tests to read; only
// the GUI thread writes them.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "gui/app.h"
#include "gui/dialogs.h"
#include "gui/gui_host.h"
#include "gui/toolkit.h"

namespace kelto {

struct CheckBox {
  std::string text;
  bool checked = false;
  bool enabled = true;

  void Draw(Gui& gui, std::string_view key);
};

class InstallerWindow {
 public:
  // The install sequence, called on the worker thread.
  using InstallFunc = std::function<Result<void>(const std::string& folder, bool createDesktopShortcut)>;
  // Starts the installed downloader, on the GUI thread.
  using LaunchFunc = std::function<void(const std::string& exePath, const std::string& workingDir)>;

  // Builds the widgets with `folder` in the folder field. `app` must outlive
  // the window; nothing is shown yet.
  InstallerWindow(App& app, const std::string& folder, InstallFunc install, LaunchFunc launch);
  // A result that arrives later is dropped; a running install is not waited for.
  ~InstallerWindow();
  InstallerWindow(const InstallerWindow&) = delete;
  InstallerWindow& operator=(const InstallerWindow&) = delete;

  // One frame of the content, over the whole display.
  void Draw(Gui& gui);

  // The window's actions, on the GUI thread.
  void browse();
  void startInstall();
  void applyResult(const Result<void>& result, const std::string& folder);
  void answerLaunch(bool start, const std::string& folder);
  void exitWindow();

  App& app;
  Window win;
  Label title;
  Label note;
  Label folderCaption;
  Entry folderEntry;
  bool folderEnabled = true;
  Button browseBtn;
  CheckBox desktopCheck;
  ProgressBar progress;
  bool progressVisible = false;
  Label status;
  Button installBtn;
  Button exitBtn;
  Dialogs dialogs;

 private:
  struct Channel;
  void setControlsEnabled(bool enabled);

  InstallFunc install_;
  LaunchFunc launch_;
  // Shared with the workers; the destructor closes it so that a late result
  // never reaches a window that is gone.
  std::shared_ptr<Channel> channel_;
};

// Shows the installer window with `folder` in its folder field and runs the
// event loop until the window is closed; returns the exit status (1 when no
// window could be opened, after saying why on standard error).
int runGUI(const std::string& folder);

}  // namespace kelto
