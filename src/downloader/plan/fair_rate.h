#pragma once

// How the engine's speed limit is shared out among the downloads that run:
// each download gets an equal part of the rate, whatever its number of
// connections, and a part that a download leaves unused goes to the others.
//
// Every download that takes part has a bucket of its own. The rate flows into
// the buckets in equal parts; the part of a full bucket flows on to the ones
// that are not full, so no rate is lost while anyone wants it. A bucket holds
// at most its part of one second's worth and a new one starts empty, so all
// buckets together never hold more than one second's worth of the rate: no
// burst above that. A download's connections ask for bytes; their requests
// are granted in the order they were made, each with at most GrantSize()
// bytes, as soon as the download's bucket holds them.
//
// Pure bookkeeping: no thread, no lock and no clock of its own. The caller
// passes the time of every call (the same clock throughout, never going
// back), so tests drive it with made-up times. Not thread-safe: SpeedLimiter
// calls it under its mutex.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace kelto {

class FairRate {
 public:
  using Clock = std::chrono::steady_clock;
  using ShareId = uint64_t;
  using Ticket = uint64_t;

  // `bytesPerSecond` 0 or less: no limit.
  FairRate(int64_t bytesPerSecond, Clock::time_point now);

  // A new rate from `now` on. The buckets keep what they hold up to their
  // new size, so a lower rate is in force within a second; a raise counts
  // from now. 0 or less lifts the limit: every waiting request is granted
  // whole by the next Serve.
  void SetRate(int64_t bytesPerSecond, Clock::time_point now);
  int64_t Rate() const { return rate_; }

  // A download starts taking part, with an empty bucket.
  ShareId AddShare(Clock::time_point now);
  // A download stops taking part; requests it still has are dropped.
  void RemoveShare(ShareId share, Clock::time_point now);

  // A connection of `share` asks for up to `want` bytes (at least 1).
  Ticket Ask(ShareId share, int64_t want, Clock::time_point now);
  // A request that is no longer wanted (its connection was stopped).
  void Withdraw(Ticket ticket, Clock::time_point now);

  struct Grant {
    Ticket ticket = 0;
    ShareId share = 0;
    int64_t bytes = 0;  // 1 .. the request's want
  };
  // Grants every request whose download's bucket holds its bytes at `now`,
  // in each download's order of asking; granted requests are forgotten.
  std::vector<Grant> Serve(Clock::time_point now);

  // Bytes of a grant that were not received after all go back to the
  // download's bucket (up to its size).
  void GiveBack(ShareId share, int64_t bytes, Clock::time_point now);

  // The first request of each download that has any: the ones whose due
  // time changes with the rate or the number of downloads.
  std::vector<Ticket> FirstInLine() const;
  // The first request of `share`, 0 when it has none: after a grant or a
  // withdrawal, the one that is due next.
  Ticket First(ShareId share) const;
  // When Serve can grant `ticket`, at the rate its bucket fills now:
  // Clock::time_point::max() when the ticket waits behind another request of
  // its download (it is due only once that one is granted) or is unknown.
  // The bucket may fill faster meanwhile (another download's bucket becomes
  // full), never slower unless the rate is lowered or downloads are added.
  Clock::time_point Due(Ticket ticket) const;

  // Most bytes one request is granted at once for a download: about a
  // sixteenth of a second of its part of the rate, within 4 KiB..256 KiB,
  // and never more than its bucket holds.
  int64_t GrantSize() const;

 private:
  struct Request {
    Ticket ticket;
    int64_t want;
  };
  struct Share {
    double tokens = 0;  // bytes the bucket holds
    std::deque<Request> waiting;
  };

  // Lets the rate flow into the buckets from the last call's time to `now`.
  void refill(Clock::time_point now);
  // Most bytes one bucket holds: its part of one second's worth (at least
  // one byte).
  double bucketSize() const;
  int64_t grantFor(const Request& request) const;

  int64_t rate_;
  Clock::time_point last_;
  std::map<ShareId, Share> shares_;
  ShareId nextShare_ = 1;
  Ticket nextTicket_ = 1;
};

}  // namespace kelto
