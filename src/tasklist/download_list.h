#pragma once

// The list of every download the user added (waiting, running, paused,
// failed, completed), kept across restarts. The window restores its cards
// from it at start-up and shows it every snapshot; the list writes an entry
// only when what a restart would show changes (a new state, a file, an
// error, a digest), never for the figures of a running download, and once
// more for running downloads when the program closes, so that they come back
// with the speed they last had.
//
// The list's own numbers (keys) tie its entries to the engine's tasks, whose
// identifiers last one run.
//
// GUI thread only; the file is written by a ListWriter thread.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "downloader/engine/engine.h"
#include "tasklist/list_entry.h"
#include "tasklist/list_writer.h"

namespace kelto {

class DownloadList {
 public:
  // Opens the list in `folder` (the settings folder). A list that cannot be
  // opened or is damaged leaves notice() set and keeps nothing or starts
  // empty (see OpenList); so does a settings folder that is not there.
  explicit DownloadList(const Result<std::string>& folder);

  // A failure to tell the user once; empty when the list opened well.
  const std::string& notice() const { return notice_; }

  // Registers the kept downloads with `engine`, then the unfinished ones of
  // `saveFolder` the list does not know (their sidecars were written by a
  // run without the list, or the list was lost), and keeps those too.
  // Returns their snapshots, oldest first. Entries the engine refuses (a
  // link it already knows) are dropped from the list. Call once, first.
  std::vector<TaskSnapshot> RestoreInto(Engine& engine, const std::string& saveFolder);

  // Keeps a task the list does not know: one just added (to `saveDir`, with
  // `connections` requested), or one found by its sidecar.
  void Track(const TaskSnapshot& s, const std::string& saveDir, int connections, const RequestSession& session = {});
  // Records a snapshot of a kept task when it changes what a restart shows;
  // a removal drops the entry. Snapshots of other tasks are ignored.
  void Observe(const TaskSnapshot& s);
  // Drops the entry of a task the engine has forgotten.
  void Forget(const std::string& id);
  // The program closes: writes what the kept tasks have changed since their
  // last write (running ones: their bytes, time and last speed).
  void RecordClose();
  // Waits until every change so far is in the file.
  void Flush();

  bool keeps(const std::string& id) const { return kept_.count(id) > 0; }

 private:
  // What changes while a download runs without changing what a restart
  // shows; written only at a state change and at the close.
  struct Figures {
    int64_t downloaded = 0;
    int64_t activeTime = 0;
    double lastSpeed = 0;
    bool operator==(const Figures&) const = default;
  };
  // One per task: the entry as the file has it, and the latest figures.
  // (Thousands of entries stay in memory; a second whole entry each would
  // double what the list costs.)
  struct Kept {
    ListEntry written;
    Figures latest;
  };
  static Figures figuresOf(const ListEntry& e) { return {e.downloaded, e.activeTime, e.lastSpeed}; }
  static ListEntry current(const Kept& kept);
  void write(Kept& kept, ListEntry entry);
  void drop(const std::string& id);

  std::string notice_;
  std::vector<ListEntry> loaded_;  // until RestoreInto
  std::unordered_map<std::string, Kept> kept_;  // by task identifier
  int64_t nextKey_ = 1;
  std::unique_ptr<ListWriter> writer_;  // null: nothing is kept this run
};

}  // namespace kelto
