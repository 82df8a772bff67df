#pragma once

// Counts running threads so that someone can wait for all of them to end.
// Thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelto {

class WaitGroup {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
  }
  void Done() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--count_ == 0) zero_.notify_all();
  }
  // True when the count reached zero within `timeout`.
  bool WaitFor(std::chrono::steady_clock::duration timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return zero_.wait_for(lock, timeout, [this] { return count_ == 0; });
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    zero_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int count_ = 0;
};

}  // namespace kelto
