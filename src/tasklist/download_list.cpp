/*
 * Keeps a map from the engine's task identifiers to list entries in step with the list file. The
 * constructor loads the entries, RestoreInto hands them to the engine and files them under this
 * run's identifiers, and from then on Track, Observe and Forget change the map. Changes reach the
 * file through write and drop, which queue them on the writer; without a writer the map works the
 * same and nothing is saved.
 */
#include "tasklist/download_list.h"

#include <algorithm>
#include <chrono>

#include "base/path.h"

namespace kelto {

namespace {
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

DownloadList::DownloadList(const Result<std::string>& folder) {
  OpenedList opened = OpenList(folder);
  notice_ = std::move(opened.notice);
  loaded_ = std::move(opened.entries);
  // Keys 3 and 7 give 8; an empty list starts at 1. A key still in the file would make a new
  // download replace that row.
  for (const ListEntry& e : loaded_) nextKey_ = std::max(nextKey_, e.key + 1);
  if (opened.store) writer_ = std::make_unique<ListWriter>(std::move(opened.store));
}

std::vector<TaskSnapshot> DownloadList::RestoreInto(Engine& engine, const std::string& saveFolder) {
  std::vector<RestoreRequest> requests;
  requests.reserve(loaded_.size());
  for (const ListEntry& e : loaded_) requests.push_back(RestoreRequestOf(e));
  std::vector<Result<TaskSnapshot>> results = engine.Restore(requests);

  std::vector<TaskSnapshot> restored;
  restored.reserve(results.size());
  // Result i is taken as the answer to loaded_[i], so the requests above must keep that order and
  // skip no entry.
  for (size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) {
      if (writer_) writer_->Queue(ListRemoval{loaded_[i].key});
      continue;
    }
    const TaskSnapshot& s = *results[i];
    const Figures figures = figuresOf(loaded_[i]);
    kept_[s.ID] = Kept{std::move(loaded_[i]), figures};
    // What the restore changed (a running download is paused now) is written.
    Observe(s);
    restored.push_back(s);
  }
  loaded_.clear();
  loaded_.shrink_to_fit();
  // Comes after kept_ is filled, so that Track passes over a task already restored instead of
  // giving it a second key.
  for (const TaskSnapshot& s : engine.LoadUnfinished(saveFolder)) {
    Track(s, DirName(s.FilePath), s.Threads);
    restored.push_back(s);
  }
  return restored;
}

void DownloadList::Track(const TaskSnapshot& s, const std::string& saveDir, int connections,
                         const RequestSession& session) {
  if (kept_.count(s.ID) > 0) return;
  const int64_t now = nowMs();
  ListEntry entry;
  entry.key = nextKey_++;
  entry.saveDir = saveDir;
  entry.connections = connections;
  entry.session = session;
  entry.addedAt = now;
  write(kept_[s.ID], UpdatedEntry(std::move(entry), s, now));
}

void DownloadList::Observe(const TaskSnapshot& s) {
  if (s.Removed) {
    drop(s.ID);
    return;
  }
  auto it = kept_.find(s.ID);
  if (it == kept_.end()) return;
  Kept& kept = it->second;
  // A running download that goes from 10 to 20 MB only moves kept.latest; pausing it changes the
  // state, and that write carries the 20 MB too.
  ListEntry next = UpdatedEntry(current(kept), s, nowMs());
  if (DiffersForARestart(next, kept.written)) {
    write(kept, std::move(next));
  } else {
    kept.latest = figuresOf(next);
  }
}

void DownloadList::Forget(const std::string& id) { drop(id); }

void DownloadList::RecordClose() {
  for (auto& [id, kept] : kept_) {
    // Entries whose figures are already in the file are skipped. The writes are only queued here;
    // Flush waits for them.
    if (kept.latest != figuresOf(kept.written)) write(kept, current(kept));
  }
}

void DownloadList::Flush() {
  if (writer_) writer_->Flush();
}

ListEntry DownloadList::current(const Kept& kept) {
  ListEntry e = kept.written;
  e.downloaded = kept.latest.downloaded;
  e.activeTime = kept.latest.activeTime;
  e.lastSpeed = kept.latest.lastSpeed;
  return e;
}

void DownloadList::write(Kept& kept, ListEntry entry) {
  kept.written = std::move(entry);
  kept.latest = figuresOf(kept.written);
  if (writer_) writer_->Queue(kept.written);
}

void DownloadList::drop(const std::string& id) {
  auto it = kept_.find(id);
  if (it == kept_.end()) return;
  // Queued before the erase, because the key is stored in the entry being erased.
  if (writer_) writer_->Queue(ListRemoval{it->second.written.key});
  kept_.erase(it);
}

}  // namespace kelto
