#pragma once

// What each connection of a running download does next. The one place that
// decides which bytes a free connection fetches, when a range is split so
// that an idle connection shares its rest, when a request is given up as
// stalled, how long a failed range waits before its retry, when a failure
// fails the task, and when a connection is retired because the server takes
// no more.
//
// It learns about the download only through plain facts: the plan's ranges
// (their ends and counters), how each request ended, and the time the caller
// passes in. It starts no thread and touches no socket or file, so tests
// drive it with made-up times and counters.
//
// Not thread-safe: the run calls it under its own mutex.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "base/error.h"
#include "downloader/plan/chunk.h"
#include "downloader/plan/fetch_result.h"
#include "downloader/plan/retry_options.h"

namespace kelto {

// Events of one task, shown by kelto-get -v.
struct ScheduleStats {
  int retries = 0;  // requests tried again after a failure
  int splits = 0;   // ranges split so that another connection shares the rest
  int retired = 0;  // connections given up because the server takes no more
  // While the download waits out a lost server: since when, and when its
  // next try is due; the epoch otherwise.
  std::chrono::steady_clock::time_point outageSince{};
  std::chrono::steady_clock::time_point outageRetryAt{};
};

class SegmentScheduler {
 public:
  using Clock = std::chrono::steady_clock;

  // `connections`: how many connections the run starts (1 for a plan that
  // cannot be split: no range support or no known size). `seed` makes the
  // jitter of back-offs repeatable in tests.
  SegmentScheduler(std::shared_ptr<RangePlan> plan, int connections, bool splittable, RetryOptions options,
                   uint64_t seed = std::random_device{}());

  struct Decision {
    enum class Kind {
      Fetch,     // fetch `range` now
      Wait,      // nothing to do yet; ask again at `until` or when woken
      Finished,  // every range is done: the connection ends
    };
    Kind kind = Kind::Wait;
    std::shared_ptr<chunk> range;
    Clock::time_point until{};
    // A connection whose whole rest was taken over: its request must end.
    std::optional<int> abandon;
  };
  // What the free connection `conn` (0 .. connections - 1) does next.
  Decision Next(int conn, Clock::time_point now);

  // The request of `conn` holds its connection permit and is being sent: from
  // now on it is expected to receive. Waiting for a permit is no stall.
  void OnTheWire(int conn, Clock::time_point now);

  // The request of `conn` starts waiting for the engine's speed limit to
  // grant its next bytes (`waiting`), or got them. A connection held back by
  // our own limit (waiting for a quarter of the time or more) is neither
  // stalled nor slow: its stall clock stops while it waits and starts again
  // at each grant, and its range is not split for another connection, which
  // would be held back the same way.
  void LimitWait(int conn, bool waiting, Clock::time_point now);
  // The download's part of the engine's speed limit, bytes per second; 0:
  // none. Under a limit, ceil(part / kLimitedConnectionRate) connections
  // (at least 1) carry the part and the others rest between pieces; one
  // more may work whenever the limit has held back none of them for a few
  // seconds (the server sends each less than the limit lets through). A
  // lower part ends the requests of connections beyond it.
  void SetSpeedPart(double bytesPerSecond, Clock::time_point now);
  static constexpr double kLimitedConnectionRate = 64 * 1024;

  struct Verdict {
    // The connection ends for the rest of the run: the server refused it
    // while others of the task were receiving.
    bool retire = false;
    // The task fails with this error (a permanent answer, or too many
    // failures in a row without progress).
    std::optional<Error> fail;
    // A retry was scheduled: for the log.
    struct Retry {
      int64_t from = 0, to = 0;  // the bytes still to fetch
      Clock::duration wait{};
      Error reason;
    };
    std::optional<Retry> retry;
  };
  // The request of `conn` (given by Next) ended with `result`; its answer
  // head came after `result.answerSeconds`.
  Verdict Ended(int conn, const FetchResult& result, Clock::time_point now);

  // Measures each connection's rate from the ranges' counters; call a few
  // times a second. Returns the connections whose requests must end: those
  // that have received no byte for the stall timeout (their ranges are
  // retried), and those beyond what a speed limit needs (their ranges go
  // back, unharmed, to the connections that carry on).
  std::vector<int> Sample(Clock::time_point now);

  // Every range is written (an open-ended one: its body has ended).
  bool Done() const;
  const ScheduleStats& stats() const { return stats_; }
  int working() const { return working_; }

  // Bytes a connection fetching at `rate` bytes per second (-1: unknown),
  // whose requests are answered after `latency` seconds, takes from the
  // untouched bytes at a time. Exposed for tests.
  static int64_t PieceSize(double rate, double latency);

  // What a free connection's next piece is sized from.
  struct PieceFacts {
    double rate = -1;      // its own rate, bytes per second; -1: unknown
    double latency = -1;   // seconds to its last answer head
    bool receiving = false;  // its last request brought bytes
    // The highest rate the whole download reached, per connection; -1: none.
    double bestShare = -1;
    // The others' typical rate; -1: unknown.
    double typical = -1;
    int64_t fileSize = -1;
    bool limited = false;  // the engine's speed limit applies to the download
  };
  // The piece for those facts. A connection's rate falls whenever its writes
  // wait for the disk, so a receiving connection's piece is sized from the
  // best rate the download reached and is never below a few MiB; only a
  // connection far slower than the others (or one under a speed limit)
  // keeps pieces sized by its own rate. Exposed for tests.
  static int64_t PieceFor(const PieceFacts& facts);

 private:
  struct Connection {
    std::shared_ptr<chunk> range;  // null while free
    bool retired = false;
    bool answered = false;   // got an answer with data in this run
    bool abandoned = false;  // its range was taken over; the request ends
    bool stalled = false;    // its request received nothing for too long
    bool onTheWire = false;  // its request holds a permit and was sent
    bool limitWaiting = false;  // its request waits for the speed limit's grant
    Clock::time_point limitWaitFrom{};  // since when, or since the last sample
    Clock::duration limitWaited{};      // time waited for grants since the last sample
    Clock::time_point heldBackAt{};     // the last sample at which the limit held it back
    // From the request being sent (before that, from its assignment).
    Clock::time_point started{}, lastProgress{}, lastSample{};
    // When a sample last saw its counter grow.
    Clock::time_point lastBytes{};
    // Waits until then before its next request: its back-off after a failure
    // without progress, or a refusal while the server was full.
    Clock::time_point idleUntil{};
    int failures = 0;  // its requests in a row that failed without progress
    // Its answers in a row that ended early, whether they brought bytes or
    // not; a whole answer resets it.
    int earlyEnds = 0;
    int64_t startCount = 0;  // the range's counter when the request started
    int64_t sampled = 0;     // the range's counter at the last sample
    double rate = -1;        // bytes per second, smoothed; -1 until measured
    double rateBefore = -1;  // `rate` when the current request started
    double latency = -1;     // seconds to the last answer head
  };
  struct RangeState {
    int owner = -1;  // connection fetching it, -1 when none
    Clock::time_point retryAt{};
    int failures = 0;       // failures in a row without progress
    bool finished = false;  // an open-ended range whose body ended
  };

  // The first free range in file order whose retry is due (only ranges that
  // failed for a connection that is not `healthy`), with a piece cut from it
  // when it is large and never failed.
  std::optional<Decision> takeFree(int conn, Clock::time_point now, bool healthy, Clock::time_point& nextRetry);
  // Splits the range that would take longest to finish, when sharing its rest
  // with `conn` finishes it sooner, and gives `conn` the upper part.
  std::optional<Decision> splitBusiest(int conn, Clock::time_point now);
  // A range another connection is fetching, as a candidate for a split.
  struct Busiest {
    std::shared_ptr<chunk> range;
    int64_t rest = 0;    // bytes not yet claimed
    double rate = -1;    // its connection's rate (0: quiet; -1: none known anywhere)
    bool quiet = false;  // its connection has received nothing for a while
  };
  // The range that would take longest to finish as it goes; without rates,
  // the one with the most bytes left. Ranges held back by our speed limit
  // are left alone.
  std::optional<Busiest> findBusiest(int conn, Clock::time_point now);
  // What the busy connection keeps of its rest, so that both finish at the
  // same moment; nothing when a split would cost more than it saves.
  std::optional<int64_t> bytesToKeep(const Busiest& busiest, const Connection& self) const;

  // What a request that ended leaves to judge.
  struct EndedRequest {
    std::shared_ptr<chunk> range;
    bool progressed = false;  // it wrote bytes
    bool stalled = false;     // the scheduler ended it for receiving nothing
  };
  // Frees `conn` and its range, and keeps what the request showed: its
  // answer's latency, whether it brought bytes. Nothing when `conn` had no
  // range.
  std::optional<EndedRequest> release(int conn, const FetchResult& result);
  // The request of `conn` wrote its range to the end.
  void rangeWritten(int conn, const chunk& range);
  // The request of `conn` failed with `reason` while the server refused
  // more connections: the connection retires or rests, the range is free.
  Verdict refusedWhileFull(int conn, const EndedRequest& request, const FetchResult& result, const Error& reason,
                           Clock::time_point now);
  // The request of `conn` failed with `reason`: the range is retried after a
  // back-off, or the task fails after too many failures without progress.
  Verdict failed(int conn, const EndedRequest& request, const FetchResult& result, const Error& reason,
                 Clock::time_point now);

  // A lost server: requests fail on the network (reset, refused, a name that
  // does not resolve, silence) while no connection receives. One connection,
  // the scout, tries again, each time after a longer wait; the others rest
  // until a connection receives again.
  struct Outage {
    bool active = false;
    Clock::time_point since{};    // the failure that began it
    Clock::time_point nextTry{};  // when the scout may try again
    int tries = 0;                // the scout's tries that failed
    int scout = -1;               // the connection trying now, -1 when none
  };
  // The failure of `conn` loses the server (or it was lost already).
  bool losesServer(int conn, const EndedRequest& request, const FetchResult& result) const;
  // The request of `conn` failed with the server lost: the range waits for
  // the scout, and the task fails once the outage has lasted the patience.
  Verdict failedInOutage(int conn, const EndedRequest& request, const Error& reason, bool scout,
                         Clock::time_point now);
  // What `conn` does next while the server is lost; nothing once a
  // connection receives again (the outage is over).
  std::optional<Decision> nextInOutage(int conn, Clock::time_point now);
  // Ends the outage when a connection got bytes after it began.
  void endOutageOnBytes();
  void endOutage();
  // The scout's wait after its `tries`-th failed try: from retryBase, half as
  // long again each time, up to outageRetryMax.
  Clock::duration outageWait(int tries);
  // The rest of a connection whose answers ended early `earlyEnds` times in
  // a row, the last one after `delivered` bytes: none for the first, then
  // from a 32nd of retryBase doubling up to retryMax, less for an answer
  // that brought a good piece.
  Clock::duration earlyEndWait(int earlyEnds, int64_t delivered);

  void assign(int conn, const std::shared_ptr<chunk>& range, Clock::time_point now);
  void sampleOne(Connection& c, Clock::time_point now);
  bool othersReceiving(int conn, Clock::time_point now) const;
  // Held back by the speed limit now or a moment ago.
  bool heldBack(const Connection& c, Clock::time_point now) const;
  // Connections that hold a range, but `conn`.
  int busyOthers(int conn) const;
  // Adjusts how many connections may work under a speed limit; returns the
  // connections to end because more work than that.
  std::vector<int> fitToSpeedPart(Clock::time_point now);
  // The rate assumed for a connection that has not been measured yet.
  double typicalRate() const;
  // Wait before a range is tried again; at least `retryAfter`, up to a minute.
  Clock::duration backoff(int failures, bool progressed, std::optional<std::chrono::seconds> retryAfter);
  bool done(const std::shared_ptr<chunk>& range);

  std::shared_ptr<RangePlan> plan_;
  bool splittable_;
  RetryOptions options_;
  std::vector<Connection> conns_;
  std::map<uint64_t, RangeState> ranges_;  // by chunk::serial
  int working_;
  // Under a speed limit: its part of it, the connections it needs, those
  // that may hold a range (more than it needs when the server is what slows
  // them), and since when the limit has held back none of them.
  double speedPart_ = 0;
  int speedTarget_;
  int speedCap_;
  Clock::time_point unheldSince_{};
  // The highest sum of the connections' rates seen in this run.
  double bestRate_ = -1;
  ScheduleStats stats_;
  Outage outage_;
  std::minstd_rand random_;
};

}  // namespace kelto
