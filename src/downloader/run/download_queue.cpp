#include "downloader/run/download_queue.h"

#include <algorithm>
#include <iterator>

namespace kelto {

DownloadQueue::DownloadQueue(int slots) : slots_(std::max(1, slots)) {}

void DownloadQueue::SetSlots(int slots) {
  std::lock_guard<std::mutex> lock(mu_);
  slots_ = std::max(1, slots);
  wakeEntitledLocked();
}

int DownloadQueue::Slots() const {
  std::lock_guard<std::mutex> lock(mu_);
  return slots_;
}

void DownloadQueue::Join(int64_t place) {
  std::lock_guard<std::mutex> lock(mu_);
  line_.insert(place);
}

void DownloadQueue::Leave(int64_t place) {
  std::lock_guard<std::mutex> lock(mu_);
  if (line_.erase(place) > 0) wakeEntitledLocked();
}

bool DownloadQueue::entitledLocked(int64_t place) const {
  int free = slots_ - running_;
  if (free <= 0) return false;
  // Every task ahead in line is entitled first, ready or not.
  auto ahead = std::distance(line_.begin(), line_.lower_bound(place));
  return ahead < free;
}

void DownloadQueue::wakeEntitledLocked() {
  int free = slots_ - running_;
  for (auto it = line_.begin(); it != line_.end() && free > 0; ++it, --free) {
    auto [first, last] = waiting_.equal_range(*it);
    for (auto w = first; w != last; ++w) w->second->notify_one();
  }
}

Result<DownloadQueue::Slot> DownloadQueue::Acquire(int64_t place, const CancelToken& token) {
  std::unique_lock<std::mutex> lock(mu_);
  line_.insert(place);
  std::condition_variable wake;
  auto waiting = waiting_.emplace(place, &wake);
  bool entitled = token.WaitUntil(lock, wake, [&] { return entitledLocked(place); });
  waiting_.erase(waiting);
  if (!entitled) return token.Err();
  // Taking a slot entitles no one else: the rest of the line moves up by
  // one, and there is one free slot fewer.
  line_.erase(place);
  ++running_;
  return Slot(this);
}

void DownloadQueue::release() {
  std::lock_guard<std::mutex> lock(mu_);
  --running_;
  wakeEntitledLocked();
}

DownloadQueue::Slot::Slot(Slot&& other) noexcept : queue_(other.queue_) { other.queue_ = nullptr; }

DownloadQueue::Slot::~Slot() {
  if (queue_ != nullptr) queue_->release();
}

}  // namespace kelto
