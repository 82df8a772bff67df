#include "base/thread_group.h"

namespace kelto {

void ThreadGroup::Start(std::function<void()> body) {
  joinEnded();
  std::lock_guard<std::mutex> lock(mu_);
  running_.emplace_back();
  auto slot = std::prev(running_.end());
  try {
    // The new thread cannot take the mutex before its handle is in its slot:
    // it is held here until then.
    *slot = std::thread([this, slot, body = std::move(body)]() mutable {
      body();
      body = nullptr;
      // The threads that ended before this one are joined by it: an ended
      // thread's stack is only given back once it is joined, and hundreds
      // of links started at once end long before the next Start.
      std::vector<std::thread> before;
      {
        std::lock_guard<std::mutex> lock(mu_);
        before.swap(ended_);
        ended_.push_back(std::move(*slot));
        running_.erase(slot);
        if (running_.empty()) idle_.notify_all();
      }
      for (std::thread& thread : before) thread.join();
    });
  } catch (...) {
    running_.erase(slot);
    throw;
  }
}

bool ThreadGroup::WaitFor(std::chrono::steady_clock::duration timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_.wait_for(lock, timeout, [this] { return running_.empty(); });
}

void ThreadGroup::JoinAll() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return running_.empty(); });
  }
  joinEnded();
}

void ThreadGroup::joinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended.swap(ended_);
  }
  // Joined outside the lock: an ending thread still has to take it.
  for (std::thread& thread : ended) thread.join();
}

}  // namespace kelto
