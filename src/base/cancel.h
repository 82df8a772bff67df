#pragma once

// A cancellation token with an optional deadline. Copies share one state: the
// owner keeps a copy to Cancel() and hands copies to the waits it wants ended.
// Every blocking wait of the project takes a token (semaphores, the rate
// limiter, HTTP transfers) and returns the token's Err() when it ends.
//
// Thread-safe. OnCancel callbacks run on the thread that calls Cancel(); a
// passing deadline runs no callback, so waits combine both with WaitUntil() or
// by waiting no later than Deadline().

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace kelto {

class CancelToken {
 public:
  using Clock = std::chrono::steady_clock;

  // A token that ends only when Cancel() is called.
  CancelToken();
  static CancelToken WithDeadline(Clock::time_point deadline);
  static CancelToken WithTimeout(Clock::duration timeout);

  // Ends the token. Later calls do nothing.
  void Cancel() const;
  // True once Cancel() was called or the deadline has passed.
  bool Done() const;
  // Why the token ended: "操作已取消" or "操作超时". Only meaningful when Done().
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps for `duration` or until the token ends; false when the token ended.
  bool SleepFor(Clock::duration duration) const;

  // Registration of a function to run once when Cancel() is called (at once,
  // on this thread, when it already was). Destroying the registration removes
  // it, waiting for a run that is under way on another thread.
  class Callback {
   public:
    Callback() = default;
    Callback(Callback&& other) noexcept;
    Callback& operator=(Callback&& other) noexcept;
    ~Callback();
    void Reset();

   private:
    friend class CancelToken;
    struct State;
    Callback(std::shared_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
    std::shared_ptr<State> state_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Callback OnCancel(std::function<void()> fn) const;

  // Waits on `cv` (guarded by the mutex held by `lock`) until pred() holds or
  // the token ends. Returns true when pred() held, false when the token ended.
  // Like a condition-variable wait, it releases the lock for a while, so pred()
  // is always checked afresh.
  template <typename Pred>
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Pred pred) const;

 private:
  explicit CancelToken(std::optional<Clock::time_point> deadline);
  std::shared_ptr<Callback::State> state_;
};

template <typename Pred>
bool CancelToken::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            Pred pred) const {
  std::mutex* mu = lock.mutex();
  // The callback takes the waiter's mutex so that a Cancel() between the
  // checks below and the wait cannot be missed. It is registered without that
  // mutex held, because on a cancelled token it runs at once, right here.
  lock.unlock();
  Callback wake = OnCancel([mu, &cv] {
    std::lock_guard<std::mutex> guard(*mu);
    cv.notify_all();
  });
  lock.lock();
  std::optional<Clock::time_point> deadline = Deadline();
  bool satisfied;
  for (;;) {
    if (pred()) {
      satisfied = true;
      break;
    }
    if (Done()) {
      satisfied = false;
      break;
    }
    if (deadline) {
      cv.wait_until(lock, *deadline);
    } else {
      cv.wait(lock);
    }
  }
  // Unregistering may wait for a callback that needs our mutex.
  lock.unlock();
  wake.Reset();
  lock.lock();
  return satisfied;
}

}  // namespace kelto
