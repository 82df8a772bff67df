#pragma once

// Threads started for work whose end someone must wait for. Unlike detached
// threads with a counter, JoinAll joins them: when it returns, every thread
// has really ended, its captures and thread-local state (for example a
// crypto library's error queue) destroyed. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace kelto {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { JoinAll(); }

  // Runs `body` on a new thread of the group. Threads that ended since the
  // last call are joined first, and an ending thread joins those that ended
  // before it, so finished threads never pile up.
  void Start(std::function<void()> body);
  // True when, within `timeout`, no thread of the group is running its body
  // any more; the body's captures are released by then.
  bool WaitFor(std::chrono::steady_clock::duration timeout);
  // Waits for every thread of the group and joins it.
  void JoinAll();

 private:
  void joinEnded();

  std::mutex mu_;
  std::condition_variable idle_;
  std::list<std::thread> running_;  // a thread moves its own handle to ended_ when its body is done
  std::vector<std::thread> ended_;
};

}  // namespace kelto
