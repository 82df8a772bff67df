/*
 * Hands out byte grants to waiting connections without a thread of its own. Take queues a request
 * in the FairRate and a Waiter on its stack under the same ticket, then sleeps until its due time.
 * Whichever call holds the lock next, be it a woken Take, GiveBack, SetRate or a departing share,
 * runs serveLocked, which passes due grants to their waiters. Changes to the FairRate therefore
 * come first, then serving, then waking those whose due times moved.
 */
#include "downloader/plan/speed_limiter.h"

#include <algorithm>

namespace kelto {

// A negative rate counts as 0. `rate_` is declared before `fair_`, so it is already set when
// `fair_` reads it.
SpeedLimiter::SpeedLimiter(int64_t bytesPerSecond)
    : rate_(std::max<int64_t>(0, bytesPerSecond)), fair_(rate_.load(), Clock::now()) {}

void SpeedLimiter::SetRate(int64_t bytesPerSecond) {
  bytesPerSecond = std::max<int64_t>(0, bytesPerSecond);
  std::lock_guard<std::mutex> lock(mu_);
  Clock::time_point now = Clock::now();
  fair_.SetRate(bytesPerSecond, now);
  rate_.store(bytesPerSecond);
  serveLocked(now);
  wakeFirstInLineLocked();
}

void SpeedLimiter::serveLocked(Clock::time_point now) {
  std::vector<FairRate::ShareId> served;
  for (const FairRate::Grant& grant : fair_.Serve(now)) {
    auto it = waiters_.find(grant.ticket);
    if (it == waiters_.end()) continue;
    it->second->granted = grant.bytes;
    it->second->wake.notify_one();
    // The entry goes as soon as the grant is stored, since the Waiter dies when its Take returns.
    waiters_.erase(it);
    served.push_back(grant.share);
  }
  // The next request of a download that was served times its own wait.
  for (FairRate::ShareId share : served) wakeLocked(fair_.First(share));
}

void SpeedLimiter::wakeLocked(FairRate::Ticket ticket) {
  auto it = waiters_.find(ticket);
  if (it != waiters_.end()) it->second->wake.notify_one();
}

void SpeedLimiter::wakeFirstInLineLocked() {
  for (FairRate::Ticket ticket : fair_.FirstInLine()) wakeLocked(ticket);
}

SpeedLimiter::Share::Share(SpeedLimiter& limiter) : limiter_(limiter) {
  std::lock_guard<std::mutex> lock(limiter_.mu_);
  id_ = limiter_.fair_.AddShare(Clock::now());
  ++limiter_.shares_;
  // Every download's part just became smaller.
  limiter_.wakeFirstInLineLocked();
}

SpeedLimiter::Share::~Share() {
  std::lock_guard<std::mutex> lock(limiter_.mu_);
  Clock::time_point now = Clock::now();
  limiter_.fair_.RemoveShare(id_, now);
  --limiter_.shares_;
  limiter_.serveLocked(now);
  limiter_.wakeFirstInLineLocked();
}

Result<int64_t> SpeedLimiter::Share::Take(const CancelToken& token, int64_t want) {
  if (want <= 0) return int64_t{0};
  if (limiter_.rate_.load() <= 0) return want;
  if (token.Done()) return token.Err();

  SpeedLimiter& limiter = limiter_;
  Waiter me;
  // Registered before the lock is taken: on an ended token it runs at once.
  // It takes the lock, so a cancel between a check and the wait below is
  // never missed.
  CancelToken::Callback onCancel = token.OnCancel([&limiter, &me] {
    std::lock_guard<std::mutex> lock(limiter.mu_);
    me.wake.notify_one();
  });
  std::unique_lock<std::mutex> lock(limiter.mu_);
  FairRate::Ticket ticket = limiter.fair_.Ask(id_, want, Clock::now());
  limiter.waiters_[ticket] = &me;
  limiter.serveLocked(Clock::now());
  // A wake-up proves nothing by itself, so both conditions are checked again under the lock.
  while (!me.granted && !token.Done()) {
    Clock::time_point until = limiter.fair_.Due(ticket);
    if (std::optional<Clock::time_point> deadline = token.Deadline()) until = std::min(until, *deadline);
    if (until == Clock::time_point::max()) {
      me.wake.wait(lock);
    } else {
      me.wake.wait_until(lock, until);
    }
    // The sleeper serves on waking, which may grant its own request and those of others.
    limiter.serveLocked(Clock::now());
  }
  std::optional<int64_t> granted = me.granted;
  // A grant wins over a token that ended meanwhile: the bytes are already charged, so they are
  // returned to the caller.
  if (!granted) {
    limiter.waiters_.erase(ticket);
    limiter.fair_.Withdraw(ticket, Clock::now());
    // The withdrawn request may have been ahead of another of this share, whose wait must now be
    // timed anew.
    limiter.wakeLocked(limiter.fair_.First(id_));
  }
  lock.unlock();
  // Waits for a callback under way, which needs the lock.
  onCancel.Reset();
  if (!granted) return token.Err();
  return *granted;
}

void SpeedLimiter::Share::GiveBack(int64_t bytes) {
  if (bytes <= 0 || limiter_.rate_.load() <= 0) return;
  std::lock_guard<std::mutex> lock(limiter_.mu_);
  Clock::time_point now = Clock::now();
  limiter_.fair_.GiveBack(id_, bytes, now);
  limiter_.serveLocked(now);
}

double SpeedLimiter::Share::Part() const {
  int64_t rate = limiter_.rate_.load();
  if (rate <= 0) return 0;
  // With a rate of 1000 and 4 shares this gives 250.
  return static_cast<double>(rate) / static_cast<double>(std::max(1, limiter_.shares_.load()));
}

}  // namespace kelto
