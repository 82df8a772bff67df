/*
 * Cuts a file into byte ranges for parallel download and rebuilds such a cut from saved progress.
 * buildChunks asks threadsForSize for the count and lays out the ranges. chunksFromProgress checks
 * each saved range by itself, so chunksValid is needed afterwards to see whether together they
 * cover the file.
 */
#include "downloader/chunk.h"

#include <algorithm>
#include <limits>

namespace kelto {

int64_t chunk::length() const {
  if (end < 0) return -1;
  int64_t span = end - start;
  // A range 0..INT64_MAX read from a sidecar would overflow the + 1.
  if (span == std::numeric_limits<int64_t>::max()) return span;
  return span + 1;
}

bool chunk::isComplete() const {
  int64_t len = length();
  // Without the check on len, an open-ended range with length -1 would count as complete at 0
  // bytes.
  return len >= 0 && downloaded.load() >= len;
}

int threadsForSize(int64_t size, int requested, bool supportsRange) {
  if (!supportsRange || size <= 0) return 1;
  // 5242880 bytes hold two whole minimum chunks, so 16 requested threads become 2; a file smaller
  // than one chunk still gets 1.
  int64_t byRanges = std::max<int64_t>(1, size / minChunkSize);
  int64_t threads = std::clamp(requested, 1, maxChunks);
  return static_cast<int>(std::min(threads, byRanges));
}

ChunkPlan buildChunks(int64_t size, int threads, bool supportsRange) {
  ChunkPlan plan;
  if (!supportsRange || size <= 0) {
    plan.push_back(std::make_shared<chunk>(0, 0, size > 0 ? size - 1 : -1));
    return plan;
  }
  int count = threadsForSize(size, threads, supportsRange);
  int64_t part = size / count;
  plan.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    int64_t start = i * part;
    // Ends are inclusive. With 10000001 bytes and 4 ranges, part is 2500000, and the last range
    // runs from 7500000 to 10000000, one byte longer than the others.
    int64_t end = (i == count - 1) ? size - 1 : (i + 1) * part - 1;
    plan.push_back(std::make_shared<chunk>(i, start, end));
  }
  return plan;
}

ChunkPlan chunksFromProgress(const std::vector<ChunkProgress>& saved) {
  ChunkPlan plan;
  plan.reserve(saved.size());
  int index = 0;
  for (const ChunkProgress& s : saved) {
    if (s.Start < 0 || (s.End >= 0 && s.End < s.Start)) return {};
    auto c = std::make_shared<chunk>(index++, s.Start, s.End);
    int64_t done = std::max<int64_t>(0, s.Downloaded);
    // An open-ended range has no length to clamp to, so its saved count stays.
    if (c->end >= 0) done = std::min(done, c->length());
    c->downloaded.store(done);
    plan.push_back(std::move(c));
  }
  return plan;
}

bool chunksValid(const ChunkPlan& plan, int64_t size) {
  if (size <= 0) {
    return plan.size() == 1 && plan[0]->start == 0 && plan[0]->end < 0;
  }
  if (plan.empty() || plan.front()->start != 0) return false;
  for (size_t i = 0; i < plan.size(); ++i) {
    const chunk& c = *plan[i];
    if (c.start < 0 || c.end < c.start) return false;  // also refuses open-ended ranges
    // Refuses gaps and overlaps. Subtracting from start, known to be at least 0, cannot overflow,
    // whereas adding 1 to a saved end could.
    if (i > 0 && c.start - 1 != plan[i - 1]->end) return false;
  }
  return plan.back()->end == size - 1;
}

}  // namespace kelto
