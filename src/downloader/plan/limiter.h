#pragma once

// The two limits on download workers: a token bucket that throttles one
// connection to a byte rate, and a counting semaphore that bounds the open
// range connections of all tasks together. Both give up their wait as soon as
// the caller's cancellation token ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/cancel.h"
#include "base/error.h"

namespace kelto {

// Token bucket; units are bytes. Thread-safe; the mutex is held only for the
// refill and the decision, never while sleeping.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // `limit` bytes per second, also the bucket's size; starts full. Must be > 0.
  explicit RateLimiter(int64_t limit);

  // Takes n units from the bucket, sleeping until they are there; the token's
  // error when it ends first. A request above the bucket's size is taken in
  // parts of at most the bucket's size one after the other, so it costs the
  // time the rate gives it instead of waiting forever; units of parts already
  // taken stay taken when the token ends in between.
  Result<void> Wait(const CancelToken& token, int64_t n);

 private:
  Result<void> waitPart(const CancelToken& token, double n);

  const double rate_;   // units added per second
  const double burst_;  // most units the bucket holds
  std::mutex mu_;       // guards tokens_ and last_
  double tokens_;       // units available now, never above burst_
  Clock::time_point last_;  // last refill
};

// A limiter for `limit` bytes per second; none (no limit) for 0 or less.
std::unique_ptr<RateLimiter> NewRateLimiter(int64_t limit);

// Wait on a limiter that may be absent (nullptr: no limit, success at once).
Result<void> Wait(RateLimiter* limiter, const CancelToken& token, int64_t n);

// One permit of a ConnLimiter. Gives it back on Release() or on destruction,
// whichever comes first, and only once: further calls, also concurrent ones
// from other threads, do nothing. A default-constructed or moved-from permit
// holds nothing. Stays valid after its limiter is destroyed.
class ConnPermit {
 public:
  ConnPermit() = default;
  ConnPermit(ConnPermit&& other) noexcept;
  ConnPermit& operator=(ConnPermit&& other) noexcept;
  ConnPermit(const ConnPermit&) = delete;
  ConnPermit& operator=(const ConnPermit&) = delete;
  ~ConnPermit();

  void Release();

 private:
  friend class ConnLimiter;
  struct Pool;
  explicit ConnPermit(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<Pool> pool_;
  std::atomic<bool> released_{false};
};

// Counting semaphore of `max` permits, shared by all workers of all tasks.
// Thread-safe.
class ConnLimiter {
 public:
  // A negative count is treated as 0: every Acquire then waits for its token.
  explicit ConnLimiter(int max);

  // Waits until a permit is free or the token ends (then the token's error and
  // no permit). When both hold at once, the permit is taken.
  Result<ConnPermit> Acquire(const CancelToken& token);

  // Permits held now.
  int InUse() const;
  int Max() const;

 private:
  std::shared_ptr<ConnPermit::Pool> pool_;
};

std::unique_ptr<ConnLimiter> NewConnLimiter(int n);

}  // namespace kelto
