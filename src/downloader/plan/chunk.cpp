#include "downloader/plan/chunk.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace kelto {

namespace {
std::atomic<uint64_t> nextSerial{1};
}  // namespace

chunk::chunk(int64_t start, int64_t end, int64_t downloaded)
    : serial(nextSerial.fetch_add(1)), start(start), end(end), downloaded(downloaded) {}

int64_t chunk::length() const {
  int64_t last = end.load();
  if (last < 0) return -1;
  int64_t span = last - start;
  // A range 0..INT64_MAX read from a sidecar would overflow the + 1.
  if (span == std::numeric_limits<int64_t>::max()) return span;
  return span + 1;
}

bool chunk::isComplete() const {
  int64_t len = length();
  return len >= 0 && downloaded.load() >= len;
}

int64_t chunk::claim(int64_t offset, int64_t size) {
  std::lock_guard<std::mutex> lock(claimMu_);
  if (handedOver_) return 0;
  int64_t last = end.load();
  int64_t allowed = last < 0 ? size : std::clamp<int64_t>(last + 1 - offset, 0, size);
  claimedUpTo_ = offset + allowed;
  return allowed;
}

int64_t chunk::trimEnd(int64_t newEnd) {
  std::lock_guard<std::mutex> lock(claimMu_);
  int64_t last = end.load();
  if (last < 0) return last;
  // A closed range keeps a closed end: start - 1 would read as open-ended for
  // a range at byte 0. Emptying a range is handOver's job.
  int64_t floor = std::max({claimedUpTo_, start + downloaded.load(), start + 1}) - 1;
  newEnd = std::max(newEnd, floor);
  if (newEnd < last) end.store(newEnd);
  return end.load();
}

bool chunk::handOver() {
  std::lock_guard<std::mutex> lock(claimMu_);
  if (claimedUpTo_ > start || downloaded.load() > 0) return false;
  handedOver_ = true;
  return true;
}

int64_t chunk::claimedUpTo() const {
  std::lock_guard<std::mutex> lock(claimMu_);
  return std::max(claimedUpTo_, start + downloaded.load());
}

void chunk::resetDownloaded(int64_t value) {
  std::lock_guard<std::mutex> lock(claimMu_);
  downloaded.store(value);
  claimedUpTo_ = -1;
}

std::vector<std::shared_ptr<chunk>> RangePlan::Ranges() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ranges_;
}

size_t RangePlan::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ranges_.size();
}

int64_t RangePlan::Downloaded() const {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t total = 0;
  for (const auto& range : ranges_) total += range->downloaded.load();
  return total;
}

int64_t RangePlan::CompletedPrefix() const {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t prefix = 0;
  for (const auto& range : ranges_) {
    int64_t length = range->length();
    if (range->start != prefix || length < 0) return prefix;
    int64_t done = range->downloaded.load();
    if (done < length) return prefix + std::max<int64_t>(done, 0);
    prefix += length;
  }
  return prefix;
}

bool RangePlan::Complete() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::all_of(ranges_.begin(), ranges_.end(), [](const auto& r) { return r->isComplete(); });
}

std::shared_ptr<chunk> RangePlan::SplitAt(const std::shared_ptr<chunk>& range, int64_t at) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find(ranges_.begin(), ranges_.end(), range);
  if (it == ranges_.end()) return nullptr;
  // Only splits change ends, and they all hold mu_: the end read here stays.
  int64_t oldEnd = range->end.load();
  if (oldEnd < 0 || at > oldEnd) return nullptr;
  if (at <= range->start && range->handOver()) {
    // Nothing of the range was claimed: it is handed over whole. The old
    // record leaves the plan, so that no empty range is ever saved, and its
    // connection can write nothing more to it.
    auto whole = std::make_shared<chunk>(range->start, oldEnd);
    *it = whole;
    return whole;
  }
  int64_t newEnd = range->trimEnd(at - 1);
  if (newEnd >= oldEnd) return nullptr;
  auto upper = std::make_shared<chunk>(newEnd + 1, oldEnd);
  ranges_.insert(it + 1, upper);
  return upper;
}

std::vector<ChunkProgress> RangePlan::Saved() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ChunkProgress> saved;
  for (const auto& range : ranges_) {
    ChunkProgress entry{range->start, range->end.load(), range->downloaded.load()};
    if (!saved.empty()) {
      // Two neighbours are one range exactly when the first is finished (its
      // bytes run on into the second's) or the second is untouched (the
      // first's count says it all).
      ChunkProgress& last = saved.back();
      bool adjacent = last.End >= 0 && entry.End >= 0 && last.End + 1 == entry.Start;
      bool lastComplete = last.Downloaded >= last.End - last.Start + 1;
      if (adjacent && (lastComplete || entry.Downloaded == 0)) {
        last.End = entry.End;
        last.Downloaded += entry.Downloaded;
        continue;
      }
    }
    saved.push_back(entry);
  }
  return saved;
}

void RangePlan::ResetCounters() {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& range : ranges_) range->resetDownloaded(0);
}

void RangePlan::LimitToFileLength(int64_t length) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& range : ranges_) {
    int64_t held = std::max<int64_t>(0, length - range->start);
    if (range->downloaded.load() > held) range->resetDownloaded(held);
  }
}

int threadsForSize(int64_t size, int requested, bool supportsRange) {
  if (!supportsRange || size <= 0) return 1;
  int64_t bySize = std::max<int64_t>(1, size / minChunkSize);
  int64_t threads = std::clamp(requested, 1, maxChunks);
  return static_cast<int>(std::min(threads, bySize));
}

ChunkPlan buildChunks(int64_t size) {
  ChunkPlan plan;
  plan.push_back(std::make_shared<chunk>(0, size > 0 ? size - 1 : -1));
  return plan;
}

ChunkPlan chunksFromProgress(const std::vector<ChunkProgress>& saved) {
  ChunkPlan plan;
  plan.reserve(saved.size());
  for (const ChunkProgress& s : saved) {
    if (s.Start < 0 || (s.End >= 0 && s.End < s.Start)) return {};
    auto c = std::make_shared<chunk>(s.Start, s.End);
    int64_t done = std::max<int64_t>(0, s.Downloaded);
    if (s.End >= 0) done = std::min(done, c->length());
    c->downloaded.store(done);
    plan.push_back(std::move(c));
  }
  return plan;
}

bool chunksValid(const ChunkPlan& plan, int64_t size) {
  if (size <= 0) {
    return plan.size() == 1 && plan[0]->start == 0 && plan[0]->end.load() < 0;
  }
  if (plan.empty() || plan.front()->start != 0) return false;
  for (size_t i = 0; i < plan.size(); ++i) {
    const chunk& c = *plan[i];
    if (c.start < 0 || c.end.load() < c.start) return false;  // also refuses open-ended ranges
    if (i > 0 && c.start - 1 != plan[i - 1]->end.load()) return false;
  }
  return plan.back()->end.load() == size - 1;
}

}  // namespace kelto
