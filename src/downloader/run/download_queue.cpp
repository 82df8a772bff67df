/*
 * Hands out a limited number of download slots to tasks in order of their place. A task may take
 * one when fewer tasks stand before it in line_ than slots are free. Acquire blocks for its turn,
 * while WhenReady leaves a callback for it. Changes wake entitled waiters under mu_ but fire the
 * collected hints after releasing it, so that a callback may call the queue again.
 */
#include "downloader/run/download_queue.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace kelto {

struct DownloadQueue::Hint {
  std::atomic<bool> fired{false};
  std::function<void()> ready;
  CancelToken::Callback onCancel;

  void fire() {
    // The queue and the token may both fire a hint; the exchange lets only the first of them run
    // ready.
    if (!fired.exchange(true)) ready();
  }
};

DownloadQueue::DownloadQueue(int slots) : slots_(std::max(1, slots)) {}

void DownloadQueue::SetSlots(int slots) {
  Hints ready;
  {
    std::lock_guard<std::mutex> lock(mu_);
    slots_ = std::max(1, slots);
    ready = wakeEntitledLocked();
  }
  fire(ready);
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
  Hints ready;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (line_.erase(place) > 0) ready = wakeEntitledLocked();
    // Its own run goes on to its stop.
    auto [first, last] = hints_.equal_range(place);
    for (auto h = first; h != last; ++h) ready.push_back(h->second);
    hints_.erase(first, last);
  }
  fire(ready);
}

// With 3 slots, 1 running and places 4, 7 and 9 in line, 2 are free: 4 and 7 are entitled, 9 has
// two ahead and waits.
bool DownloadQueue::entitledLocked(int64_t place) const {
  int free = slots_ - running_;
  if (free <= 0) return false;
  // Every task ahead in line is entitled first, ready or not.
  auto ahead = std::distance(line_.begin(), line_.lower_bound(place));
  return ahead < free;
}

DownloadQueue::Hints DownloadQueue::wakeEntitledLocked() {
  Hints ready;
  int free = slots_ - running_;
  for (auto it = line_.begin(); it != line_.end() && free > 0; ++it, --free) {
    auto [first, last] = waiting_.equal_range(*it);
    for (auto w = first; w != last; ++w) w->second->notify_one();
    auto [hintsFrom, hintsTo] = hints_.equal_range(*it);
    for (auto h = hintsFrom; h != hintsTo; ++h) ready.push_back(h->second);
    hints_.erase(hintsFrom, hintsTo);
  }
  return ready;
}

void DownloadQueue::fire(const Hints& hints) {
  for (const auto& hint : hints) hint->fire();
}

void DownloadQueue::WhenReady(int64_t place, const CancelToken& token, std::function<void()> ready) {
  auto hint = std::make_shared<Hint>();
  hint->ready = std::move(ready);
  // Registered first: on an ended token it fires here, at once.
  std::weak_ptr<Hint> weak = hint;
  hint->onCancel = token.OnCancel([weak] {
    if (std::shared_ptr<Hint> h = weak.lock()) h->fire();
  });
  {
    std::lock_guard<std::mutex> lock(mu_);
    bool now = line_.count(place) == 0 || entitledLocked(place);
    if (!now) {
      // A hint already fired by an ended token is not stored; one whose token ends later stays
      // until it is taken, and firing it again does nothing.
      if (!hint->fired.load()) hints_.emplace(place, hint);
      return;
    }
  }
  hint->fire();
}

Result<DownloadQueue::Slot> DownloadQueue::Acquire(int64_t place, const CancelToken& token) {
  std::unique_lock<std::mutex> lock(mu_);
  line_.insert(place);
  std::condition_variable wake;
  // The map points at a local variable, so the entry is erased under the lock before returning,
  // whether a slot was won or the token ended.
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
  Hints ready;
  {
    std::lock_guard<std::mutex> lock(mu_);
    --running_;
    ready = wakeEntitledLocked();
  }
  fire(ready);
}

// The source gives up its queue, so that one slot is released only once.
DownloadQueue::Slot::Slot(Slot&& other) noexcept : queue_(other.queue_) { other.queue_ = nullptr; }

DownloadQueue::Slot::~Slot() {
  if (queue_ != nullptr) queue_->release();
}

}  // namespace kelto
