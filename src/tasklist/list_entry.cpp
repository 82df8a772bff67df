/*
 * Converts a download between three forms: the engine's snapshot, the stored entry and the request
 * that registers it again after a restart. UpdatedEntry folds each snapshot into the entry, and
 * DiffersForARestart then tells the list whether the result is worth a write. At the next start
 * RestoreRequestOf turns the entry back into something the engine accepts. The functions hold no
 * state; the time of a completion is passed in.
 */
#include "tasklist/list_entry.h"

#include <array>
#include <optional>
#include <tuple>
#include <utility>

namespace kelto {

namespace {
// These words are stored in the file: after a change of spelling, StateFromWord no longer knows
// the rows written before. A new state needs a row here, or StateWord stores it as "waiting".
constexpr std::array<std::pair<ListState, std::string_view>, 5> kWords = {{
    {ListState::Waiting, "waiting"},
    {ListState::Running, "running"},
    {ListState::Paused, "paused"},
    {ListState::Completed, "completed"},
    {ListState::Failed, "failed"},
}};
}  // namespace

std::string_view StateWord(ListState state) {
  for (const auto& [s, word] : kWords) {
    if (s == state) return word;
  }
  return "waiting";
}

std::optional<ListState> StateFromWord(std::string_view word) {
  for (const auto& [s, w] : kWords) {
    if (w == word) return s;
  }
  return std::nullopt;
}

ListState StateOf(Status status) {
  switch (status) {
    case StatusQueued:
    case StatusDownloading:
    case StatusVerifying:
      return ListState::Running;
    case StatusPaused:
      return ListState::Paused;
    case StatusCompleted:
      return ListState::Completed;
    case StatusFailed:
      return ListState::Failed;
    default:  // pending, probing
      return ListState::Waiting;
  }
}

// The key, saveDir, addedAt and session pass through untouched, as the snapshot is not asked for
// them. An empty name or a thread count of 0 leaves the earlier value, while an error or digest
// that no longer applies is cleared.
ListEntry UpdatedEntry(ListEntry entry, const TaskSnapshot& s, int64_t nowMs) {
  entry.url = s.URL;
  if (!s.FileName.empty()) entry.fileName = s.FileName;
  entry.filePath = s.FilePath;
  if (s.Threads > 0) entry.connections = s.Threads;
  entry.size = s.FileSize;
  entry.downloaded = s.Downloaded;
  entry.state = StateOf(s.Status);
  entry.error = s.Status == StatusFailed ? s.Error : std::string();
  entry.startOver = s.Status == StatusFailed && s.StartsOver;
  const bool completed = s.Status == StatusCompleted;
  const bool digested = completed && !s.Digest.empty();
  entry.digestAlgorithm = digested ? std::string(DigestAlgorithmName(s.DigestAlgorithm)) : std::string();
  entry.digest = digested ? s.Digest : std::string();
  entry.digestChecked = digested && DigestVerified(s);
  // Unchecked with a source: that header's value was not the file's digest.
  entry.digestSource = entry.digestChecked || ETagIsNotTheDigest(s) ? s.ChecksumFrom : std::string();
  // Only the first completed snapshot sets the time: finished at 1000, a later snapshot at 5000
  // still leaves 1000. Leaving the completed state clears it, so a second completion is stamped
  // anew.
  if (!completed) {
    entry.finishedAt = 0;
  } else if (entry.finishedAt == 0) {
    entry.finishedAt = nowMs;
  }
  entry.activeTime = s.Duration;
  // A snapshot of a run that just started (or has stalled) says 0: the last
  // speed it really had stays.
  if (s.Status == StatusDownloading && s.Speed > 0) entry.lastSpeed = s.Speed;
  return entry;
}

RestoreRequest RestoreRequestOf(const ListEntry& entry) {
  RestoreRequest r;
  r.url = entry.url;
  r.session = entry.session;
  r.saveDir = entry.saveDir;
  r.fileName = entry.fileName;
  r.filePath = entry.filePath;
  r.connections = entry.connections;
  r.fileSize = entry.size;
  switch (entry.state) {
    case ListState::Waiting:
      r.status = StatusPending;
      break;
    case ListState::Completed:
      r.status = StatusCompleted;
      break;
    case ListState::Failed:
      r.status = StatusFailed;
      break;
    // Running lands here as well as Paused, so a download cut off by the close waits for the user.
    default:
      r.status = StatusPaused;
      break;
  }
  r.error = entry.error;
  r.startOver = entry.startOver;
  const std::optional<DigestAlgorithm> algorithm = ParseDigestAlgorithm(entry.digestAlgorithm);
  if (algorithm && !entry.digest.empty()) {
    r.digest = {*algorithm, entry.digest};
    // A passed check means the expected value equalled the computed one, so the single stored
    // digest fills both.
    if (entry.digestChecked) {
      r.expected = {*algorithm, entry.digest, entry.digestSource};
    } else if (!entry.digestSource.empty()) {
      // Only the header whose value was not the file's digest is known.
      r.expected = {*algorithm, "", entry.digestSource};
    }
  }
  r.duration = entry.activeTime;
  r.lastSpeed = entry.lastSpeed;
  return r;
}

// Compares tuples of references, so no strings are copied. A field added to ListEntry must be
// added here too if a change in it alone should be written; otherwise it reaches the file only
// along with some other change.
bool DiffersForARestart(const ListEntry& a, const ListEntry& b) {
  auto shown = [](const ListEntry& e) {
    return std::tie(e.state, e.url, e.saveDir, e.fileName, e.filePath, e.connections, e.size, e.error, e.startOver,
                    e.digestAlgorithm, e.digest, e.digestChecked, e.digestSource);
  };
  return shown(a) != shown(b);
}

}  // namespace kelto
