#pragma once

// One task card: name, status badge, progress bar, statistics line and the
// action buttons that fit the status. Update() computes every text, colour
// and button state from a snapshot into plain fields; Draw() only reads them.
//
// GUI thread only. The window owns each card (through a unique_ptr: the
// progress bar's text function refers to the card) and drops it when the
// task is removed.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "downloader/task/task_snapshot.h"
#include "gui/gui.h"
#include "gui/toolkit.h"
#include "gui/widgets.h"

namespace kelto {

// The card's actions; each takes the task ID, except `open`, which takes the
// task's file path.
struct taskCallbacks {
  std::function<void(const std::string&)> start;  // "开始", and "重试" of a failed task
  std::function<void(const std::string&)> pause;
  std::function<void(const std::string&)> resume;
  std::function<void(const std::string&)> cancel;
  std::function<void(const std::string&)> open;        // "打开位置"
  std::function<void(const std::string&)> openFile;    // "打开文件"
  std::function<void(const std::string&)> forget;      // "删除记录"
  std::function<void(const std::string&)> deleteFile;  // "删除文件"
  std::function<void(const std::string&)> redownload;  // "重新下载" of a completed file that is gone
  std::function<void(const std::string&)> updateLink;  // "更新链接" of a paused or failed download
};

// The badge colour of a status, the colour of the status word on it (at
// least 4.5:1 against the badge), and the colour of the card's progress bar
// (at least 3:1 against the text drawn over it).
Color statusColor(Status status);
Color statusTextColor(Status status);
Color progressColor(Status status);

// What a card knows of a task beyond its latest snapshot.
struct CardNotes {
  bool fileMissing = false;  // a completed download's file was found gone
  std::string retriedAt;     // "HH:MM" of the last retry of a failed download; empty when none
  bool retrying = false;     // requests fail and are tried again: no byte since (snap.RetryCause)
  bool checkingLink = false;  // a new link is being checked against the held bytes
};

class taskItem {
 public:
  taskItem(const TaskSnapshot& snapshot, taskCallbacks callbacks);
  taskItem(const taskItem&) = delete;
  taskItem& operator=(const taskItem&) = delete;

  // Redraws the card from a newer snapshot of the same task; true when what
  // the card shows changed.
  bool Update(const TaskSnapshot& s);
  // The file of a completed download was found gone (deleted or moved
  // outside the program): the card says so. True when that changed it.
  bool SetFileMissing(bool missing);

  // The text inside the progress bar, from `snap`.
  std::string progressText() const;
  // The bytes of a snapshot that the next run keeps: none of a stopped
  // download from a server without ranges, which starts again from 0.
  static int64_t keptBytes(const TaskSnapshot& s);
  // The statistics line of a snapshot.
  static std::string statsText(const TaskSnapshot& s, const CardNotes& notes = {});
  // Its pieces, and which of them is a failed task's error (-1: none).
  struct StatsPieces {
    std::vector<std::string> pieces;
    int error = -1;
  };
  static StatsPieces statsPieces(const TaskSnapshot& s, const CardNotes& notes = {});
  // A failed download was started again (重试): the card says when, also
  // once it has failed again.
  void MarkRetried();
  // A new link is being checked (更新链接): the card says so and offers
  // nothing that would start, drop or relink the task meanwhile. True when
  // that changed it.
  bool SetCheckingLink(bool checking);
  // The statistics line as drawn `width` wide in `font`: cut at a character
  // with "…"; a failed task's error is what is cut, the pieces around it
  // stay whole.
  std::string statsLine(const ImFont* font, float width) const;
  // Width of the wrapped name, error or digest shown on hover (unscaled units).
  static constexpr float kErrorDetailWidth = 560;
  static void toggle(Button& button, bool visible);

  // The card's buttons in the order of its button row, hidden ones too: its
  // context menu offers the visible ones.
  std::vector<const Button*> Actions() const;

  // Height of every card (all cards are alike, so a list can skip the ones
  // out of view without measuring them).
  static float Height(Gui& gui);
  // Draws the card at the cursor, `width` wide and Height() tall, inside a
  // scope keyed by the task ID.
  void Draw(Gui& gui, float width) const;

  const std::string id;
  const taskCallbacks cb;
  TaskSnapshot snap;  // the snapshot last applied
  CardNotes notes;
  // When the window last looked whether a completed download's file is
  // still there (MainWindow::checkFiles).
  std::chrono::steady_clock::time_point fileCheckedAt{};
  // The wall clock, for "重试于"; tests replace it.
  std::function<SystemTime()> clock = Now;

  Rectangle background;
  Label nameLabel;
  statusBadge badge;
  ProgressBar progress;
  Label stats;
  // A failed task's whole error text (the statistics line cuts it short):
  // shown on hover over the line, wrapped, and copied by a click. Empty
  // otherwise.
  std::string errorDetail;
  // A completed task's digest with its algorithm and what it was checked
  // against: shown on hover over the line; a click copies the digest. Empty
  // otherwise.
  std::string digestDetail;
  Button btnStart;
  Button btnPause;
  Button btnResume;
  Button btnUpdateLink;
  Button btnCancel;
  Button btnForget;
  Button btnDeleteFile;
  Button btnRedownload;
  Button btnOpenFile;
  Button btnOpen;

 private:
  struct Shown;
  Shown shown() const;
  static std::string digestDetailText(const TaskSnapshot& s);
  void drawHoverDetail(Gui& gui, const std::string& text, const std::string& copied, const char* copyHint,
                       const char* key) const;

  StatsPieces statsPieces_;
};

std::unique_ptr<taskItem> newTaskItem(const TaskSnapshot& snapshot, taskCallbacks callbacks);

}  // namespace kelto
