/*
 * Makes callers wait for bytes or for a connection slot. A byte request is cut into parts, and
 * each part refills the bucket from elapsed time, then either takes its tokens or sleeps and tries
 * again. A slot request raises a count in a pool that the limiter and its permits own jointly;
 * releasing a permit lowers the count and wakes a waiter.
 */
#include "downloader/plan/limiter.h"

#include <algorithm>

namespace kelto {

RateLimiter::RateLimiter(int64_t limit)
    : rate_(static_cast<double>(limit)),
      burst_(static_cast<double>(limit)),
      tokens_(static_cast<double>(limit)),
      last_(Clock::now()) {}

std::unique_ptr<RateLimiter> NewRateLimiter(int64_t limit) {
  if (limit <= 0) return nullptr;
  return std::make_unique<RateLimiter>(limit);
}

Result<void> Wait(RateLimiter* limiter, const CancelToken& token, int64_t n) {
  if (limiter == nullptr) return {};
  return limiter->Wait(token, n);
}

Result<void> RateLimiter::Wait(const CancelToken& token, int64_t n) {
  if (n <= 0 || rate_ <= 0) return {};
  // The bucket never holds more than burst_, so a larger request could never
  // be granted whole.
  // burst_ holds an int64 limit >= 1, so a part is a whole number >= 1.
  int64_t left = n;
  while (left > 0) {
    // With a limit of 1000, a request for 2500 goes as 1000, 1000 and 500.
    int64_t part = static_cast<double>(left) <= burst_ ? left : static_cast<int64_t>(burst_);
    Result<void> r = waitPart(token, static_cast<double>(part));
    if (!r) return r;
    left -= part;
  }
  return {};
}

Result<void> RateLimiter::waitPart(const CancelToken& token, double n) {
  for (;;) {
    Clock::duration sleep;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Clock::time_point now = Clock::now();
      double seconds = std::chrono::duration<double>(now - last_).count();
      if (seconds > 0) {
        tokens_ = std::min(burst_, tokens_ + seconds * rate_);
        last_ = now;
      }
      if (n <= tokens_) {
        tokens_ -= n;
        return {};
      }
      // n <= burst_ == rate_, so this is at most one second.
      auto nanos = static_cast<int64_t>((n - tokens_) / rate_ * 1e9);
      // At rate 1000 with 200 tokens, a part of 500 sleeps 0.3 s. The 1 ms floor keeps a tiny
      // shortfall, which truncates to 0 ns, from spinning.
      sleep = std::max<Clock::duration>(std::chrono::nanoseconds(nanos), std::chrono::milliseconds(1));
    }
    // Nothing is reserved while asleep: another thread may take the tokens first, so the loop
    // checks again.
    if (!token.SleepFor(sleep)) return token.Err();
  }
}

struct ConnPermit::Pool {
  std::mutex mu;
  std::condition_variable freed;
  int inUse = 0;
  int max = 0;
};

// Setting the source's flag makes its destructor give nothing back.
ConnPermit::ConnPermit(ConnPermit&& other) noexcept
    : pool_(std::move(other.pool_)), released_(other.released_.exchange(true)) {}

ConnPermit& ConnPermit::operator=(ConnPermit&& other) noexcept {
  if (this != &other) {
    // The permit held so far goes back before pool_ is overwritten, or its count would stay taken.
    Release();
    pool_ = std::move(other.pool_);
    released_.store(other.released_.exchange(true));
  }
  return *this;
}

ConnPermit::~ConnPermit() { Release(); }

void ConnPermit::Release() {
  // The exchange lets just one of several concurrent callers reach the decrement.
  if (!pool_ || released_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(pool_->mu);
    --pool_->inUse;
  }
  pool_->freed.notify_one();
}

ConnLimiter::ConnLimiter(int max) : pool_(std::make_shared<ConnPermit::Pool>()) {
  pool_->max = std::max(0, max);
}

std::unique_ptr<ConnLimiter> NewConnLimiter(int n) { return std::make_unique<ConnLimiter>(n); }

Result<ConnPermit> ConnLimiter::Acquire(const CancelToken& token) {
  std::unique_lock<std::mutex> lock(pool_->mu);
  if (!token.WaitUntil(lock, pool_->freed, [this] { return pool_->inUse < pool_->max; })) {
    return token.Err();
  }
  ++pool_->inUse;
  return ConnPermit(pool_);
}

int ConnLimiter::InUse() const {
  std::lock_guard<std::mutex> lock(pool_->mu);
  return pool_->inUse;
}

// Needs no lock: max is written only in the constructor.
int ConnLimiter::Max() const { return pool_->max; }

}  // namespace kelto
