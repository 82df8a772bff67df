#pragma once

// The engine's speed limit: one byte rate for all downloads together,
// changeable while they run, shared out fairly among them (FairRate).
//
// A download's run takes part through a Share for as long as it transfers;
// each of its connections asks the share for bytes before it reads them from
// the network, so a limited connection never takes more than it was granted
// and its transfer pauses meanwhile (libcurl stops reading the socket, and
// the server slows down).
//
// Thread-safe. `mu_` guards the FairRate and the waiters; it is held for the
// bookkeeping only, never while a connection waits.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "base/cancel.h"
#include "base/error.h"
#include "downloader/plan/fair_rate.h"

namespace kelto {

class SpeedLimiter {
 public:
  using Clock = FairRate::Clock;

  // Bytes per second for all downloads together; 0 or less: no limit.
  explicit SpeedLimiter(int64_t bytesPerSecond);
  SpeedLimiter(const SpeedLimiter&) = delete;
  SpeedLimiter& operator=(const SpeedLimiter&) = delete;

  // A new limit for every download from now on; waiting connections are
  // served at the new rate at once (all of them, when the limit is lifted).
  void SetRate(int64_t bytesPerSecond);
  int64_t Rate() const { return rate_.load(); }

  // One download's part of the limit, from its construction to its
  // destruction. Its connections may call Take and GiveBack from their own
  // threads; it must be destroyed after the last of them has returned, and
  // before the limiter.
  class Share {
   public:
    explicit Share(SpeedLimiter& limiter);
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Waits until bytes may be received and returns how many: 1 .. `want`
    // (all of them at once when there is no limit); the token's error when
    // it ends first.
    Result<int64_t> Take(const CancelToken& token, int64_t want);
    // Bytes of a grant that did not arrive after all.
    void GiveBack(int64_t bytes);

    // Whether a limit is set now: Take may wait.
    bool Limited() const { return limiter_.rate_.load() > 0; }
    // The download's equal part of the limit in bytes per second (it gets
    // more while others leave theirs unused); 0 without a limit.
    double Part() const;

   private:
    SpeedLimiter& limiter_;
    FairRate::ShareId id_;
  };

 private:
  // A connection waiting in Take; lives on its stack.
  struct Waiter {
    std::condition_variable wake;
    std::optional<int64_t> granted;
  };

  // Grants what can be granted now and wakes the connections concerned: the
  // granted ones, and the first in line of each download, whose due time
  // may have changed.
  void serveLocked(Clock::time_point now);
  // Wakes the connection waiting with `ticket`, if any, to look again.
  void wakeLocked(FairRate::Ticket ticket);
  // Wakes the first in line of every download: after a change of the rate
  // or of the number of downloads, their due times are others.
  void wakeFirstInLineLocked();

  std::atomic<int64_t> rate_;  // read without mu_ so that unlimited reads never lock
  std::atomic<int> shares_{0};  // downloads taking part; read without mu_
  std::mutex mu_;
  FairRate fair_;
  std::map<FairRate::Ticket, Waiter*> waiters_;
};

}  // namespace kelto
