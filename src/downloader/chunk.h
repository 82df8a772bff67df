#pragma once

// The split of a download into contiguous byte ranges (the plan), how a plan is
// made for a new download and rebuilt from a progress sidecar, and whether a
// rebuilt plan fits the file.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "downloader/progress.h"

namespace kelto {

// A file gets at most one range per whole minChunkSize bytes.
inline constexpr int64_t minChunkSize = 2097152;
inline constexpr int maxChunks = 64;

// One byte range of a task. `index`, `start` and `end` never change once the
// plan is made. `downloaded` counts the bytes of this range already written to
// the data file, from `start`: only the range's own worker adds to it (after
// the bytes are written); the ticker, the progress saver and snapshots read it
// concurrently. It is also stored when a plan is made or reset.
struct chunk {
  chunk(int index, int64_t start, int64_t end, int64_t downloaded = 0)
      : index(index), start(start), end(end), downloaded(downloaded) {}

  int index;
  int64_t start;  // offset of the first byte in the file
  int64_t end;    // offset of the last byte, inclusive; -1 when open-ended
  std::atomic<int64_t> downloaded;

  // end - start + 1, or -1 for an open-ended range.
  int64_t length() const;
  // An open-ended range is never complete.
  bool isComplete() const;
};

// A task's ranges in file order. The task owns the plan; its workers, the
// ticker and the progress saver hold references to the same records.
using ChunkPlan = std::vector<std::shared_ptr<chunk>>;

// Number of ranges for a new download: 1 without range support or without a
// positive size; otherwise `requested` clamped to 1..maxChunks and to one
// range per whole minChunkSize bytes.
int threadsForSize(int64_t size, int requested, bool supportsRange);

// A fresh plan with every counter at 0. With range support and a positive size
// the file is cut into min(size / minChunkSize, threads) equal ranges (the last
// one takes the remainder); otherwise one range from 0 to size - 1, open-ended
// when the size is not positive.
ChunkPlan buildChunks(int64_t size, int threads, bool supportsRange);

// The plan saved in a sidecar, with counters clamped to 0..length. Empty when
// the list is empty or holds a range that starts below 0 or ends before it
// starts.
ChunkPlan chunksFromProgress(const std::vector<ChunkProgress>& saved);

// Whether a rebuilt plan covers a file of `size` bytes: for a positive size,
// closed ranges from 0 to size - 1, each starting right after the previous
// one; for a size of 0 or less, exactly one open-ended range from 0.
bool chunksValid(const ChunkPlan& plan, int64_t size);

}  // namespace kelto
