#pragma once

// The downloader's main window: the link and settings rows at the top, the
// list of task cards in the middle, the status bar at the bottom. It is the
// only caller of the engine's commands and the only reader of its events.
//
// Threads: everything runs on the GUI thread except consumeEvents(), the body
// of the event-consumer thread, which only moves snapshots from the engine's
// queue to App::Post. The fields are public for tests to read; only the GUI
// thread writes them.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "config/config.h"
#include "downloader/engine.h"
#include "gui/app.h"
#include "gui/dialogs.h"
#include "gui/gui_host.h"
#include "ui/task_item.h"
#include "gui/toolkit.h"

namespace kelto {

class MainWindow {
 public:
  // The engine's number of concurrent download slots, shown in the status
  // bar; the window does not ask the engine for it.
  static constexpr int kConcurrentSlots = 5;
  // The smallest window (unscaled units) in which the input rows, a card with
  // its longest statistics line and the status bar still fit.
  static constexpr float kMinWidth = 640;
  static constexpr float kMinHeight = 360;

  // Builds the content, restores the unfinished tasks of cfg.SavePath as the
  // first cards and starts the event-consumer thread. Does not show anything.
  // `app`, `eng` and `cfg` must outlive the window.
  static std::unique_ptr<MainWindow> NewMainWindow(App& app, Engine& eng, Config& cfg);
  // Stops the event-consumer thread. Functions it posted that have not run
  // must not run afterwards (the App's owner stops running them).
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window and runs the event loop until the window is closed.
  Result<void> ShowAndRun();

  // One frame of the window's content, over the whole display.
  void Draw(Gui& gui);

  // Operations, all on the GUI thread.
  void buildUI();
  void browseSaveDir();
  void addTask();
  void loadUnfinished();
  void applySnapshot(const TaskSnapshot& s);
  taskCallbacks callbacks();
  void confirmCancel(const std::string& id);
  void updateEmptyHint();
  void updateStatusBar();
  // The event-consumer thread's body; returns when the window goes away.
  void consumeEvents();

  App& app;
  Window win;
  Engine& eng;
  Config& cfg;

  Entry urlEntry;
  Button addBtn;
  Label threadLabel;
  Select threadSelect;
  Entry saveEntry;
  Button folderBtn;
  // The list's children: task IDs in the order the tasks first appeared.
  std::vector<std::string> taskBox;
  Label emptyHint;
  bool hintShown = false;
  Label speedLabel;
  Label countLabel;
  Dialogs dialogs;

  // The card to scroll into view at the next frame (the last one the user
  // added); empty when none.
  std::string scrollTarget;

  // Shows a file in the file manager; run on a thread of its own, since a
  // file manager may take seconds to answer. Tests replace it.
  std::function<Result<void>(const std::string& path)> revealFile = openFileLocation;

  std::unordered_map<std::string, std::unique_ptr<taskItem>> items;
  std::unordered_map<std::string, TaskSnapshot> snaps;
  std::unordered_set<std::string> removed;

 private:
  MainWindow(App& app, Engine& eng, Config& cfg);
  void onThreadsChanged(const std::string& choice);
  void drawInputArea(Gui& gui);
  void drawTaskList(Gui& gui, float height);
  void drawStatusBar(Gui& gui);
  void scrollToCard(const std::string& id, float step, float cardHeight);

  void revealInBackground(const std::string& path);

  // How reveal threads reach the window: they post through `app` while it is
  // set; the destructor clears it, so a thread that ends later posts nothing.
  struct RevealChannel {
    std::mutex mu;
    App* app = nullptr;
  };

  bool focusLinkOnce_ = true;  // the link field takes the keyboard at the next frame
  std::shared_ptr<RevealChannel> revealChannel_ = std::make_shared<RevealChannel>();
  CancelToken stopConsumer_;
  std::thread consumer_;
};

}  // namespace kelto
