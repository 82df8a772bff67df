#pragma once

// One download as the list keeps it across restarts, and how it is made from
// the engine's snapshots and handed back to the engine.
//
// Units: bytes (-1 for an undetermined size), nanoseconds of active time,
// bytes per second, wall-clock times in milliseconds since the Unix epoch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "downloader/engine/restore_request.h"
#include "downloader/task/task_snapshot.h"

namespace kelto {

// What a card shows after a restart depends only on these. Running downloads
// come back paused, waiting ones (never prepared) waiting.
enum class ListState { Waiting, Running, Paused, Completed, Failed };

// The words stored for the states; nullopt for a word that is none of them.
std::string_view StateWord(ListState state);
std::optional<ListState> StateFromWord(std::string_view word);
ListState StateOf(Status status);

struct ListEntry {
  int64_t key = 0;  // the list's own number of the download, kept across restarts
  std::string url;
  std::string saveDir;
  std::string fileName;
  std::string filePath;  // empty until the data file was chosen
  int connections = 1;
  int64_t size = -1;
  int64_t downloaded = 0;  // when last recorded; the sidecar holds the truth
  ListState state = ListState::Waiting;
  std::string error;
  bool startOver = false;  // a failed download whose bytes failed their check
  // The digest computed locally (its algorithm as DigestAlgorithmName writes
  // it, "MD5" or "SHA-256", and lower-case hex), whether it was checked
  // against the expected one, and the header that advertised that one (empty
  // when the user gave it). Unchecked with a header: that header's value
  // (an ETag) was not the file's digest.
  std::string digestAlgorithm;
  std::string digest;
  bool digestChecked = false;
  std::string digestSource;
  int64_t addedAt = 0;
  int64_t finishedAt = 0;  // 0 until completed
  int64_t activeTime = 0;
  double lastSpeed = 0;  // measured while it last ran; 0 when not known
  // The headers and cookies of every request (a browser's session). The list
  // file is the user's alone; the session never goes anywhere else.
  RequestSession session;

  friend bool operator==(const ListEntry&, const ListEntry&) = default;
};

// A removal from the list, by key.
struct ListRemoval {
  int64_t key = 0;
};

using ListChange = std::variant<ListEntry, ListRemoval>;

// `entry` brought up to date with a snapshot of its task; `nowMs` stamps a
// completion.
ListEntry UpdatedEntry(ListEntry entry, const TaskSnapshot& s, int64_t nowMs);
// What the engine needs to register the download again.
RestoreRequest RestoreRequestOf(const ListEntry& entry);
// True when the two differ in what a card shows after a restart (state, name,
// file, size, error, digest), not only in figures that change while a
// download runs.
bool DiffersForARestart(const ListEntry& a, const ListEntry& b);

}  // namespace kelto
