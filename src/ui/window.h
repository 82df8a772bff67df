#pragma once

// The downloader's main window: the link and settings rows at the top, the
// filter and search row above the list of task cards (newest first), the
// status bar at the bottom. It is the only caller of the engine's commands
// and the only reader of its events, and it keeps the list of downloads
// across restarts (DownloadList) up to date.
//
// Threads: everything runs on the GUI thread except consumeEvents(), the body
// of the event-consumer thread, which only moves snapshots from the engine's
// queue to App::Post. The fields are public for tests to read; only the GUI
// thread writes them.

#include <atomic>
#include <chrono>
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
#include "downloader/engine/engine.h"
#include "gui/app.h"
#include "gui/dialogs.h"
#include "gui/gui_host.h"
#include "gui/toolkit.h"
#include "platform/instance_channel.h"
#include "platform/notification.h"
#include "platform/open_file.h"
#include "tasklist/download_list.h"
#include "ui/speed_limit_control.h"
#include "ui/task_item.h"

namespace kelto {

// Which cards the list shows: every one, the unfinished ones (waiting,
// running or paused), the completed ones, the failed ones.
enum class TaskFilter { All, Active, Completed, Failed };

class MainWindow {
 public:
  // The smallest window (unscaled units) in which the input rows, a card with
  // its longest statistics line and the status bar still fit (the window
  // test measures it); it fits an 800-pixel screen.
  static constexpr float kMinWidth = 770;
  static constexpr float kMinHeight = 480;
  // The window's class for the window system; the launcher names the same.
  static constexpr char kWindowClass[] = "KeltoDownloader";

  // Builds the content, restores the downloads of the list kept in the
  // settings folder and the unfinished ones of cfg.SavePath as the first
  // cards, and starts the event-consumer thread. Does not show anything.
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
  // Adds and starts links that came from outside the window (the command
  // line, a later start of the program); rejected ones are named in an
  // error dialog.
  void addLinks(const std::vector<std::string>& links);
  // What a later start or the browser's host handed over: plain links go to
  // addLinks, downloads with a session to addHanded.
  void takeHandOff(const std::vector<std::string>& args);
  // Downloads handed over from the browser, added and started like pasted
  // links into the current save folder. A link already in the list makes no
  // second download: its card is shown instead.
  void addHanded(const std::vector<platform::HandedDownload>& downloads);
  // Pauses every queued or running download; resumes every paused or
  // pending one. Both in the order the downloads were added.
  void pauseAll();
  void resumeAll();
  // The window gained the keyboard: http(s) links on the clipboard that are
  // not in the list yet go into the link field (not started), unless the
  // setting is off or the same clipboard text was offered before.
  void onFocusGained();
  // Something was dropped on the window: its links (a dropped link, or the
  // links in a dropped text file) go into the link field likewise.
  void onDropped(const std::vector<std::string>& items);
  // The clipboard's text into the link field, after what it holds.
  void pasteIntoLinkField();
  // What a paste into the link field inserts of `clipboard`: nothing when
  // all its links are in the field already, else the text as it is.
  std::string linksToPaste(const std::string& clipboard) const;
  void loadUnfinished();
  void applySnapshot(const TaskSnapshot& s);
  taskCallbacks callbacks();
  void confirmCancel(const std::string& id);
  // "删除记录": after a confirmation the card and its entry in the list go;
  // the file stays.
  void confirmForget(const std::string& id);
  // "删除文件" of a completed download: after a confirmation the file, the
  // card and its entry go.
  void confirmDeleteFile(const std::string& id);
  // "清除已完成": after a confirmation saying how many, every completed card
  // and its entry go (forgetCompleted); the files stay.
  void clearCompleted();
  void forgetCompleted();
  // "打开文件": the completed file in the desktop's default program, or the
  // card says the file is gone.
  void openFileOf(const std::string& id);
  // Looks whether the files of these completed downloads are still there
  // (one stat each); a card whose file went (or came back) says so.
  void checkFiles(const std::vector<std::string>& ids);
  // "重新下载" of a completed download whose file is gone: the record goes
  // and the link is downloaded again into the same folder.
  void redownload(const std::string& id);
  // "更新链接" of a paused or failed download: asks for the new link, then
  // has the engine check it on a thread of its own (linkChecks_). The same
  // file: the card shows the new link and the download continues; another
  // file or no answer: an error dialog, and nothing changes.
  void askNewLink(const std::string& id);
  void checkNewLink(const std::string& id, const std::string& link);
  // How long a drawn card's look at its file holds before the next one.
  static constexpr std::chrono::seconds kFileCheckInterval{10};
  void setFilter(TaskFilter f);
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
  Label maxDownloadsLabel;
  Select maxDownloadsSelect;  // downloads that run at once
  Entry saveEntry;
  Button folderBtn;
  // Task IDs in the order the tasks first appeared.
  std::vector<std::string> taskBox;
  // The list's children: the cards that pass the filter and the search,
  // newest first. Recomputed when either changes or a card comes, goes or
  // changes its kind (refreshShown).
  std::vector<std::string> shown;
  TaskFilter filter = TaskFilter::All;
  Button filterBtns[4];  // 全部, 下载中, 已完成, 失败, in TaskFilter's order
  Entry searchEntry;     // over names and links
  Button clearBtn;
  Label emptyHint;
  bool hintShown = false;
  Label noMatchHint;  // cards there are, but the filter or search shows none
  Label speedLabel;
  Label limitLabel;
  SpeedLimitControl speedLimit;
  Button pauseAllBtn;
  Button resumeAllBtn;
  Label countLabel;
  Dialogs dialogs;

  // The selected card's task ID (a click selects; Space and Delete act on
  // it); empty when none.
  std::string selected;
  // Says on the desktop that a download ended while the window was in the
  // background. Tests replace it.
  std::function<void(const std::string& title, const std::string& body)> notify;

  // The card to scroll into view at the next frame (the last one the user
  // added); empty when none.
  std::string scrollTarget;

  // Shows a file in the file manager; run on a thread of its own, since a
  // file manager may take seconds to answer. Tests replace it.
  std::function<Result<void>(const std::string& path)> revealFile = openFileLocation;
  // Opens a file with the desktop's default program; also on a thread of its
  // own. Tests replace it.
  std::function<Result<void>(const std::string& path)> openFile = platform::OpenFile;
  // The downloads kept across restarts; opened in the settings folder.
  std::unique_ptr<DownloadList> list;

  std::unordered_map<std::string, std::unique_ptr<taskItem>> items;
  std::unordered_map<std::string, TaskSnapshot> snaps;
  std::unordered_set<std::string> removed;

 private:
  MainWindow(App& app, Engine& eng, Config& cfg);
  void onThreadsChanged(const std::string& choice);
  void drawInputArea(Gui& gui);
  void drawFilterRow(Gui& gui);
  void drawTaskList(Gui& gui, float height);
  void drawStatusBar(Gui& gui);
  // The room the total speed takes: its widest usual figure (the speed's
  // text changes at every update).
  float speedLabelWidth(Gui& gui) const;
  void drawLinkMenu(Gui& gui);
  void drawCardMenu(Gui& gui);
  void handleCardMouse(const std::string& id, ImVec2 min, ImVec2 max);
  void handleShortcuts(Gui& gui);
  void scrollToCard(const std::string& id, float step, float cardHeight);
  void onMaxDownloadsChanged(const std::string& choice);
  void onSpeedLimitChanged(int64_t bytesPerSecond);
  void offerLinks(const std::vector<std::string>& links);
  void notifyIfEnded(const TaskSnapshot* before, const TaskSnapshot& now);
  // Adds and starts each link; returns the rejected ones with their reasons.
  std::vector<std::pair<std::string, Error>> addAndStart(const std::vector<std::string>& links,
                                                        const std::string& folder);
  // Adds and starts one download with its options; false with the reason.
  std::optional<Error> addAndStartOne(const std::string& link, const std::string& folder, const AddOptions& options);
  void showRejected(const std::vector<std::pair<std::string, Error>>& rejected, size_t offered);
  // The engine's answer to a new link, on the GUI thread.
  void newLinkChecked(const std::string& id, const Result<TaskSnapshot>& updated);

  // Runs `open` with `path` on a thread of its own; a failure comes back as
  // an error dialog.
  void openInBackground(const std::function<Result<void>(const std::string&)>& open, const std::string& path);
  // Removes cards the engine has let go of; later snapshots of them are
  // ignored.
  void dropCards(const std::unordered_set<std::string>& ids);
  // Forgets a task at rest in the engine and the list, and drops its card.
  bool forget(const std::string& id);
  bool passesFilter(const TaskSnapshot& s) const;
  // Makes the card seen: the filter and search let it through, it is
  // selected and scrolled to.
  void revealCard(const std::string& id);
  void refreshShown();

  // How background threads reach the window: they post through `app` while
  // it is set; the destructor clears it, so a thread that ends later posts
  // nothing.
  struct RevealChannel {
    std::mutex mu;
    App* app = nullptr;
  };

  bool focusLinkOnce_ = true;  // the link field takes the keyboard at the next frame
  std::string appliedSearch_;  // the search text `shown` was computed with
  std::string lastOfferedClipboard_;  // the clipboard text whose links were offered last
  std::string cardMenuTarget_;        // the card whose context menu is open
  std::string reopenCardMenu_;        // the card whose menu opens at the next frame
  std::unique_ptr<platform::Notifier> notifier_;
  // The clipboard as the link field's paste sees it (see linksToPaste).
  struct PasteFilter {
    const char* (*get)(void*);
    void* data;
    const MainWindow* window;
    std::string text;
  };
  PasteFilter pasteFilter_{};
  std::shared_ptr<RevealChannel> revealChannel_ = std::make_shared<RevealChannel>();
  CancelToken stopConsumer_;
  std::thread consumer_;
  // The checks of new links under way, by task: each may take up to a
  // minute (a probe, then a few held blocks compared). Joined when their
  // answer has come, or by the destructor (the engine's close ends them).
  std::unordered_map<std::string, std::thread> linkChecks_;
};

}  // namespace kelto
