#pragma once

// The byte ranges of a download (the plan): the range record shared by the
// connection that fetches it and everyone who reads its progress, the plan
// that holds them in file order and splits them while a download runs, and
// how a plan is made for a new download and rebuilt from a progress sidecar.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "downloader/sidecar/progress.h"

namespace kelto {

// A download gets at most one connection per whole minChunkSize bytes.
inline constexpr int64_t minChunkSize = 2097152;
inline constexpr int maxChunks = 64;

// One byte range of a download.
//
// `start` never changes. `end` only ever moves down, when the range is split
// and its upper part given to another connection; it is -1 for an open-ended
// range (size unknown), which is never split. `downloaded` counts the bytes
// of this range already written to the data file, from `start`; only the
// connection working on the range adds to it, after the bytes are written.
// Everyone else reads both atomically.
//
// The connection writing the range claims bytes before it writes them, and a
// split never moves `end` below what was claimed: no byte is written by two
// connections and none past the range's end.
struct chunk {
  chunk(int64_t start, int64_t end, int64_t downloaded = 0);

  // Unique among the records of one process, never reused: what the scheduler
  // keys its bookkeeping by, since a freed record's address can come back.
  const uint64_t serial;
  const int64_t start;
  std::atomic<int64_t> end;  // inclusive; -1 when open-ended
  std::atomic<int64_t> downloaded;

  // end - start + 1, or -1 for an open-ended range.
  int64_t length() const;
  // An open-ended range is never complete.
  bool isComplete() const;

  // Called by the range's connection before writing `size` bytes at `offset`
  // (its next byte): how many of them lie within the range's current end. The
  // end will not move below offset + the returned count.
  int64_t claim(int64_t offset, int64_t size);
  // Moves the end down to `newEnd`, or as close to it as the claimed bytes
  // allow, never below `start`; returns the end the range has now. Only for
  // closed ranges.
  int64_t trimEnd(int64_t newEnd);
  // Gives up the whole range when none of it was claimed or written: the
  // record then takes no byte any more (its end stays as it was). False when
  // something was claimed.
  bool handOver();
  // First byte not yet claimed: start + downloaded, or beyond it while a
  // claimed write is under way.
  int64_t claimedUpTo() const;
  // Sets the counter, forgetting any claim: for a range that starts over or
  // holds less than it said. Not while a connection writes the range.
  void resetDownloaded(int64_t value);

 private:
  mutable std::mutex claimMu_;  // guards claimedUpTo_ and handedOver_, and orders them with changes of `end`
  int64_t claimedUpTo_ = -1;    // -1: nothing claimed yet
  bool handedOver_ = false;     // another record took the range over whole
};

// A download's ranges in file order, contiguous from byte 0. Thread-safe: its
// mutex is held only while the list is read or changed and is taken after,
// never before, a task's or a run's own mutex.
class RangePlan {
 public:
  RangePlan() = default;
  explicit RangePlan(std::vector<std::shared_ptr<chunk>> ranges) : ranges_(std::move(ranges)) {}

  std::vector<std::shared_ptr<chunk>> Ranges() const;
  size_t Count() const;
  // Sum of the counters, each read atomically; never above the bytes written.
  int64_t Downloaded() const;
  // Bytes from 0 that are all written: the start of the first range that
  // lacks bytes plus what it has.
  int64_t CompletedPrefix() const;
  bool Complete() const;
  // Splits `range` so that it ends before `at` and a new range [at, old end]
  // follows it; `at` is raised above what the range's connection has claimed.
  // Returns the new range, or nullptr when nothing would be left above `at`.
  // When nothing of `range` was claimed and `at` is its start, the returned
  // range replaces it whole and `range` is left empty, outside the plan.
  std::shared_ptr<chunk> SplitAt(const std::shared_ptr<chunk>& range, int64_t at);
  // The ranges as a sidecar stores them, short: neighbours are merged where
  // that loses no byte (after a finished range, or before an untouched one).
  std::vector<ChunkProgress> Saved() const;
  // Sets every counter back to 0 (a download that must start over).
  void ResetCounters();
  // Counts as not downloaded whatever a range claims beyond `length` bytes of
  // the file: a data file cut or replaced while the program was closed.
  void LimitToFileLength(int64_t length);

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<chunk>> ranges_;
};

using ChunkPlan = std::vector<std::shared_ptr<chunk>>;

// Number of connections for a download: 1 without range support or without a
// positive size; otherwise `requested` clamped to 1..maxChunks and to one
// connection per whole minChunkSize bytes.
int threadsForSize(int64_t size, int requested, bool supportsRange);

// A fresh plan: one range over the whole file, from which the connections
// take their pieces; open-ended when the size is not positive.
ChunkPlan buildChunks(int64_t size);

// The plan saved in a sidecar, with counters clamped to 0..length. Empty when
// the list is empty or holds a range that starts below 0 or ends before it
// starts.
ChunkPlan chunksFromProgress(const std::vector<ChunkProgress>& saved);

// Whether a rebuilt plan covers a file of `size` bytes: for a positive size,
// closed ranges from 0 to size - 1, each starting right after the previous
// one; for a size of 0 or less, exactly one open-ended range from 0.
bool chunksValid(const ChunkPlan& plan, int64_t size);

}  // namespace kelto
