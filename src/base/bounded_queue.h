#pragma once

// A first-in first-out queue of fixed capacity whose writers never wait: when
// the queue is full, TryPush drops the value and reports it. Readers may block.
// Thread-safe for any number of writers and readers.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/cancel.h"

namespace kelto {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  // Appends `value` when there is room; false (value dropped) when full.
  bool TryPush(T value) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (items_.size() >= capacity_) return false;
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  std::optional<T> TryPop() {
    std::lock_guard<std::mutex> lock(mu_);
    return popLocked();
  }

  // Waits for a value until `token` ends (then nullopt).
  std::optional<T> Pop(const CancelToken& token) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!token.WaitUntil(lock, ready_, [this] { return !items_.empty(); })) return std::nullopt;
    return popLocked();
  }

  // Waits for a value at most `timeout` (then nullopt).
  std::optional<T> PopFor(std::chrono::steady_clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
    return popLocked();
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }
  size_t Capacity() const { return capacity_; }

 private:
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

}  // namespace kelto
