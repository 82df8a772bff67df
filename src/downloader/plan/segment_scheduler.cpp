#include "downloader/plan/segment_scheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace kelto {

namespace {

using Clock = SegmentScheduler::Clock;
using Seconds = std::chrono::duration<double>;

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

// Pieces taken from the untouched bytes: a connection whose rate is not known
// yet takes kFirstPiece; a measured one about a second's worth, within
// kMinPiece..kMaxPiece. Small pieces keep the written start of the file close
// behind the transfer, so that its hash follows; only a connection whose
// answers come so late that such pieces would spend more than 1/32 of their
// time waiting gets larger ones.
constexpr int64_t kFirstPiece = 2 * MiB;
constexpr int64_t kMinPiece = 256 * KiB;
constexpr int64_t kMaxPiece = 4 * MiB;
constexpr int64_t kMaxSlowAnswerPiece = 64 * MiB;
constexpr double kPieceSeconds = 1.0;
constexpr double kAnswerWaitsPerPiece = 32.0;
// A connection that receives takes at least kReceivingPiece: when the disk
// is slower than the network, writes wait, every rate falls, and pieces
// sized by them alone would shrink into a storm of requests that makes
// the rates fall further. Larger files take longer pieces, up to a
// 1/kPiecesPerFile of the file (within kMaxGrownPiece), since the hash
// following the download lags by at most a piece per connection. A
// connection below 1/kSlowShare of the others' typical rate is slow in
// itself (not the disk, which slows them all): its own rate sizes its pieces.
constexpr int64_t kReceivingPiece = 4 * MiB;
constexpr int64_t kPiecesPerFile = 1024;
constexpr int64_t kMaxGrownPiece = 32 * MiB;
constexpr double kSlowShare = 8.0;

// A split must hand over at least this much, and finish the range at least
// this much sooner, or it costs more than it saves.
constexpr int64_t kMinSplitBytes = 64 * KiB;
constexpr double kMinSplitSaving = 0.1;  // seconds
// With no rate measured yet, a range is split in halves of at least this.
constexpr int64_t kMinBlindSplit = 1 * MiB;

// Rates are smoothed over about a second, and measured only once a request
// has run this long (its first moments are the answer's wait).
constexpr double kRateSeconds = 1.0;
constexpr auto kRateAfter = std::chrono::milliseconds(300);
// A request that has received nothing for this long may have its whole rest
// taken over by an idle connection.
constexpr auto kTakeoverQuiet = std::chrono::seconds(3);
// A connection counts as receiving when bytes arrived this recently.
constexpr auto kReceivingWindow = std::chrono::seconds(2);
// A waiting connection looks again this often: rates change.
constexpr auto kRecheck = std::chrono::milliseconds(200);
// A connection that spent at least this share of a sample's time waiting
// for the speed limit's grant is held back by the limit, not by the server.
constexpr double kHeldBackShare = 0.25;
// Under a speed limit, when the limit has held back none of the working
// connections for this long, the server is what slows them: one more
// connection may work.
constexpr auto kUnheldFor = std::chrono::seconds(3);

double seconds(Clock::duration d) { return Seconds(d).count(); }

using Decision = SegmentScheduler::Decision;

Decision fetch(std::shared_ptr<chunk> range) {
  Decision d;
  d.kind = Decision::Kind::Fetch;
  d.range = std::move(range);
  return d;
}

Decision waitUntil(Clock::time_point until) {
  Decision d;
  d.kind = Decision::Kind::Wait;
  d.until = until;
  return d;
}

Decision finished() {
  Decision d;
  d.kind = Decision::Kind::Finished;
  return d;
}

}  // namespace

SegmentScheduler::SegmentScheduler(std::shared_ptr<RangePlan> plan, int connections, bool splittable,
                                   RetryOptions options, uint64_t seed)
    : plan_(std::move(plan)),
      splittable_(splittable),
      options_(options),
      conns_(static_cast<size_t>(std::max(connections, 1))),
      working_(static_cast<int>(conns_.size())),
      speedTarget_(static_cast<int>(conns_.size())),
      speedCap_(static_cast<int>(conns_.size())),
      random_(static_cast<std::minstd_rand::result_type>(seed % 2147483646 + 1)) {}

int64_t SegmentScheduler::PieceSize(double rate, double latency) {
  if (rate <= 0) return kFirstPiece;
  double waits = std::max(latency, 0.0) * kAnswerWaitsPerPiece;
  double want = rate * std::max(kPieceSeconds, waits);
  double cap = std::clamp(rate * waits, static_cast<double>(kMaxPiece), static_cast<double>(kMaxSlowAnswerPiece));
  return static_cast<int64_t>(std::clamp(want, static_cast<double>(kMinPiece), cap));
}

int64_t SegmentScheduler::PieceFor(const PieceFacts& f) {
  const int64_t own = PieceSize(f.rate, f.latency);
  if (!f.receiving || f.limited) return own;
  if (f.rate > 0 && f.typical > 0 && f.rate * kSlowShare < f.typical) return own;
  const int64_t cap = std::clamp(f.fileSize / kPiecesPerFile, kReceivingPiece, kMaxGrownPiece);
  const double best = std::max(f.rate, f.bestShare) * kPieceSeconds;
  const auto grown = static_cast<int64_t>(std::clamp(best, static_cast<double>(kReceivingPiece), static_cast<double>(cap)));
  return std::max(own, grown);
}

bool SegmentScheduler::done(const std::shared_ptr<chunk>& range) {
  return range->isComplete() || ranges_[range->serial].finished;
}

bool SegmentScheduler::Done() const {
  for (const auto& range : plan_->Ranges()) {
    if (range->isComplete()) continue;
    auto it = ranges_.find(range->serial);
    if (it == ranges_.end() || !it->second.finished) return false;
  }
  return true;
}

void SegmentScheduler::assign(int conn, const std::shared_ptr<chunk>& range, Clock::time_point now) {
  Connection& c = conns_[static_cast<size_t>(conn)];
  c.range = range;
  c.abandoned = false;
  c.stalled = false;
  c.onTheWire = false;
  c.limitWaiting = false;
  c.limitWaited = Clock::duration::zero();
  c.started = c.lastProgress = c.lastSample = now;
  c.startCount = c.sampled = range->downloaded.load();
  c.rateBefore = c.rate;
  ranges_[range->serial].owner = conn;
}

void SegmentScheduler::OnTheWire(int conn, Clock::time_point now) {
  Connection& c = conns_[static_cast<size_t>(conn)];
  if (!c.range || c.onTheWire) return;
  c.onTheWire = true;
  // The request's time starts now: its wait for a permit measured nothing.
  c.started = c.lastProgress = c.lastSample = now;
  c.sampled = c.range->downloaded.load();
}

void SegmentScheduler::LimitWait(int conn, bool waiting, Clock::time_point now) {
  Connection& c = conns_[static_cast<size_t>(conn)];
  if (!c.range) return;
  if (waiting) {
    c.limitWaiting = true;
    c.limitWaitFrom = now;
    return;
  }
  if (!c.limitWaiting) return;
  c.limitWaiting = false;
  c.limitWaited += now - c.limitWaitFrom;
  // The network has its turn from now on: silence counts from here.
  c.lastProgress = std::max(c.lastProgress, now);
}

bool SegmentScheduler::heldBack(const Connection& c, Clock::time_point now) const {
  return c.limitWaiting || (c.heldBackAt != Clock::time_point{} && now - c.heldBackAt <= kReceivingWindow);
}

void SegmentScheduler::SetSpeedPart(double bytesPerSecond, Clock::time_point now) {
  speedPart_ = std::max(0.0, bytesPerSecond);
  const int all = static_cast<int>(conns_.size());
  int target = all;
  if (speedPart_ > 0) {
    target = static_cast<int>(std::clamp(std::ceil(speedPart_ / kLimitedConnectionRate), 1.0, static_cast<double>(all)));
  }
  if (target == speedTarget_) return;
  // A new part: start again from what it needs.
  speedTarget_ = speedCap_ = target;
  unheldSince_ = now;
}

int SegmentScheduler::busyOthers(int conn) const {
  int busy = 0;
  for (size_t i = 0; i < conns_.size(); ++i) {
    if (static_cast<int>(i) != conn && conns_[i].range) ++busy;
  }
  return busy;
}

std::vector<int> SegmentScheduler::fitToSpeedPart(Clock::time_point now) {
  std::vector<int> surplus;
  if (speedPart_ <= 0) return surplus;
  bool anyHeldBack = false;
  for (const Connection& c : conns_) {
    if (c.range && heldBack(c, now)) anyHeldBack = true;
  }
  if (anyHeldBack) {
    unheldSince_ = now;
  } else if (now - unheldSince_ >= kUnheldFor && speedCap_ < static_cast<int>(conns_.size())) {
    // The server gives each connection less than the limit would let
    // through, or the other downloads leave part of theirs unused.
    ++speedCap_;
    unheldSince_ = now;
  }
  // Connections beyond the cap (after a lower limit, or more downloads
  // sharing it) give their ranges back instead of trickling on.
  int busy = busyOthers(-1);
  for (size_t i = conns_.size(); i-- > 0 && busy > speedCap_;) {
    Connection& c = conns_[i];
    if (!c.range || c.abandoned || c.stalled) continue;
    c.abandoned = true;
    surplus.push_back(static_cast<int>(i));
    --busy;
  }
  return surplus;
}

SegmentScheduler::Decision SegmentScheduler::Next(int conn, Clock::time_point now) {
  const Connection& c = conns_[static_cast<size_t>(conn)];
  if (c.retired || Done()) return finished();
  // Under a speed limit, a few connections carry the download; the others
  // rest between pieces until they are needed.
  if (speedPart_ > 0 && busyOthers(conn) >= speedCap_) return waitUntil(now + kRecheck);
  // With the server lost, one connection looks for it and the others rest.
  if (std::optional<Decision> lost = nextInOutage(conn, now)) return *lost;
  // A connection whose last request failed without a byte waits out its
  // back-off before it asks for anything, whatever is free meanwhile.
  if (now < c.idleUntil) return waitUntil(c.idleUntil);
  // After that, unless others receive (the failure was its own), it only
  // tries again what failed: with the server down, fresh pieces and splits
  // would only multiply the requests and the ranges.
  const bool healthy = c.failures == 0 || othersReceiving(conn, now);
  Clock::time_point nextRetry = Clock::time_point::max();
  if (std::optional<Decision> taken = takeFree(conn, now, healthy, nextRetry)) return *taken;
  if (splittable_ && healthy) {
    if (std::optional<Decision> split = splitBusiest(conn, now)) return *split;
  }
  return waitUntil(std::min(nextRetry, now + kRecheck));
}

std::optional<SegmentScheduler::Decision> SegmentScheduler::takeFree(int conn, Clock::time_point now, bool healthy,
                                                                     Clock::time_point& nextRetry) {
  const Connection& c = conns_[static_cast<size_t>(conn)];
  // In file order, so that the written start of the file keeps growing.
  for (const auto& range : plan_->Ranges()) {
    if (done(range)) continue;
    RangeState& state = ranges_[range->serial];
    if (state.owner >= 0) continue;
    if (!healthy && state.failures == 0) continue;
    if (state.retryAt > now) {
      nextRetry = std::min(nextRetry, state.retryAt);
      continue;
    }
    int64_t end = range->end.load();
    // A range that failed is tried again as it is: failures never cut it
    // into smaller pieces.
    if (splittable_ && end >= 0 && state.failures == 0) {
      PieceFacts facts;
      facts.typical = typicalRate();
      facts.rate = c.rate > 0 ? c.rate : facts.typical;
      facts.latency = c.latency;
      facts.receiving = c.answered && c.failures == 0;
      facts.bestShare = bestRate_ > 0 ? bestRate_ / static_cast<double>(std::max(working_, 1)) : -1;
      facts.fileSize = plan_->Ranges().back()->end.load() + 1;
      facts.limited = speedPart_ > 0;
      int64_t piece = PieceFor(facts);
      int64_t begin = range->claimedUpTo();
      // The rest stays untouched for the next free connection; a small rest
      // is not worth a request of its own.
      if (end - begin + 1 > piece + piece / 2) plan_->SplitAt(range, begin + piece);
    }
    assign(conn, range, now);
    return fetch(range);
  }
  return std::nullopt;
}

std::optional<SegmentScheduler::Decision> SegmentScheduler::splitBusiest(int conn, Clock::time_point now) {
  std::optional<Busiest> busiest = findBusiest(conn, now);
  if (!busiest) return std::nullopt;
  std::optional<int64_t> keep = bytesToKeep(*busiest, conns_[static_cast<size_t>(conn)]);
  if (!keep) return std::nullopt;

  int owner = ranges_[busiest->range->serial].owner;
  std::shared_ptr<chunk> upper = plan_->SplitAt(busiest->range, busiest->range->claimedUpTo() + *keep);
  if (!upper) return std::nullopt;
  ++stats_.splits;
  assign(conn, upper, now);
  Decision decision = fetch(upper);
  if (busiest->range->claimedUpTo() > busiest->range->end.load()) {
    // Nothing is left for the busy connection, which may wait for bytes that
    // never come: its request ends.
    conns_[static_cast<size_t>(owner)].abandoned = true;
    decision.abandon = owner;
  }
  return decision;
}

std::optional<SegmentScheduler::Busiest> SegmentScheduler::findBusiest(int conn, Clock::time_point now) {
  const double typical = typicalRate();
  std::optional<Busiest> best;
  double bestTime = -1;
  for (const auto& range : plan_->Ranges()) {
    if (done(range) || range->end.load() < 0) continue;
    const RangeState& state = ranges_[range->serial];
    if (state.owner < 0 || state.owner == conn) continue;
    const Connection& owner = conns_[static_cast<size_t>(state.owner)];
    if (owner.abandoned) continue;
    int64_t rest = range->end.load() - range->claimedUpTo() + 1;
    if (rest <= 0) continue;
    // Our own speed limit holds it back: another connection would be held
    // back the same way.
    if (heldBack(owner, now)) continue;
    // One still waiting for its permit is not quiet: it has not asked yet.
    bool quiet = owner.onTheWire && now - owner.lastProgress >= kTakeoverQuiet;
    double rate = quiet ? 0 : (owner.rate > 0 ? owner.rate : typical);
    double time = rate > 0 ? static_cast<double>(rest) / rate
                  : rate == 0 ? std::numeric_limits<double>::infinity()
                              : static_cast<double>(rest);  // no rate known anywhere: bytes decide
    if (time > bestTime || (best && time == bestTime && rest > best->rest)) {
      best = Busiest{range, rest, rate, quiet};
      bestTime = time;
    }
  }
  return best;
}

std::optional<int64_t> SegmentScheduler::bytesToKeep(const Busiest& busiest, const Connection& self) const {
  if (busiest.quiet) return 0;  // it receives nothing: the whole rest goes to the idle connection
  const double myRate = self.rate > 0 ? self.rate : typicalRate();
  if (busiest.rate > 0 && myRate > 0) {
    const double rest = static_cast<double>(busiest.rest);
    int64_t keep = static_cast<int64_t>(rest * busiest.rate / (busiest.rate + myRate));
    double before = rest / busiest.rate;
    double after = static_cast<double>(keep) / busiest.rate + std::max(self.latency, 0.0);
    double saving = before - after;
    if (busiest.rest - keep < kMinSplitBytes || saving < std::max(kMinSplitSaving, 2 * self.latency)) {
      return std::nullopt;
    }
    return keep;
  }
  int64_t keep = busiest.rest / 2;
  if (busiest.rest - keep < kMinBlindSplit) return std::nullopt;
  return keep;
}

double SegmentScheduler::typicalRate() const {
  std::vector<double> rates;
  for (const Connection& c : conns_) {
    if (!c.retired && c.rate > 0) rates.push_back(c.rate);
  }
  if (rates.empty()) return -1;
  auto middle = rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2);
  std::nth_element(rates.begin(), middle, rates.end());
  return *middle;
}

void SegmentScheduler::sampleOne(Connection& c, Clock::time_point now) {
  if (!c.range || !c.onTheWire) return;
  int64_t count = c.range->downloaded.load();
  double dt = seconds(now - c.lastSample);
  if (count != c.sampled) c.lastProgress = c.lastBytes = now;
  Clock::duration waited = c.limitWaited;
  if (c.limitWaiting) {
    waited += now - c.limitWaitFrom;
    c.limitWaitFrom = now;
  }
  c.limitWaited = Clock::duration::zero();
  if (dt > 0 && seconds(waited) >= kHeldBackShare * dt) c.heldBackAt = now;
  if (dt > 0 && now - c.started >= kRateAfter) {
    double instant = static_cast<double>(std::max<int64_t>(0, count - c.sampled)) / dt;
    double weight = 1 - std::exp(-dt / kRateSeconds);
    c.rate = c.rate < 0 ? instant : c.rate + weight * (instant - c.rate);
  }
  c.sampled = count;
  c.lastSample = now;
}

std::vector<int> SegmentScheduler::Sample(Clock::time_point now) {
  std::vector<int> ending;
  for (size_t i = 0; i < conns_.size(); ++i) {
    Connection& c = conns_[i];
    if (!c.range) continue;
    sampleOne(c, now);
    if (c.onTheWire && !c.limitWaiting && !c.stalled && !c.abandoned &&
        now - c.lastProgress >= options_.stallTimeout) {
      c.stalled = true;
      ending.push_back(static_cast<int>(i));
    }
  }
  double sum = 0;
  for (const Connection& c : conns_) {
    if (c.range && c.rate > 0) sum += c.rate;
  }
  bestRate_ = std::max(bestRate_, sum);
  for (int conn : fitToSpeedPart(now)) ending.push_back(conn);
  endOutageOnBytes();
  return ending;
}

bool SegmentScheduler::othersReceiving(int conn, Clock::time_point now) const {
  for (size_t i = 0; i < conns_.size(); ++i) {
    const Connection& c = conns_[i];
    if (static_cast<int>(i) == conn || !c.range || c.stalled) continue;
    if (c.lastProgress > c.started && now - c.lastProgress <= kReceivingWindow) return true;
  }
  return false;
}

Clock::duration SegmentScheduler::backoff(int failures, bool progressed,
                                          std::optional<std::chrono::seconds> retryAfter) {
  Clock::duration wait;
  if (progressed) {
    // Bytes came: the server works, the connection broke. Try again at once
    // on a new connection, spread over a few milliseconds so that connections
    // broken together do not all knock at the same instant.
    std::uniform_real_distribution<double> spread(0.0, 1.0);
    wait = std::chrono::duration_cast<Clock::duration>(options_.retryBase / 32 * spread(random_));
  } else {
    std::uniform_real_distribution<double> jitter(0.5, 1.5);
    auto base = options_.retryBase;
    for (int i = 1; i < failures && base < options_.retryMax; ++i) base *= 2;
    base = std::min(base, options_.retryMax);
    wait = std::chrono::duration_cast<Clock::duration>(base * jitter(random_));
  }
  // What the server asked for, up to a minute, is the least wait.
  if (retryAfter) wait = std::max<Clock::duration>(wait, std::min<std::chrono::seconds>(*retryAfter, kMaxRetryAfter));
  return wait;
}

SegmentScheduler::Verdict SegmentScheduler::Ended(int conn, const FetchResult& result, Clock::time_point now) {
  for (Connection& c : conns_) sampleOne(c, now);
  const bool scout = outage_.scout == conn;
  if (scout) outage_.scout = -1;
  std::optional<EndedRequest> request = release(conn, result);
  if (!request) return {};
  // Bytes came: the server is there.
  if (request->progressed || result.outcome == FetchResult::Outcome::Complete) endOutage();

  Error reason;
  switch (result.outcome) {
    case FetchResult::Outcome::Complete:
      rangeWritten(conn, *request->range);
      return {};
    case FetchResult::Outcome::Permanent: {
      Verdict verdict;
      verdict.fail = result.error;
      return verdict;
    }
    case FetchResult::Outcome::Changed:
    case FetchResult::Outcome::WholeAnswer:
      // Not the range's failure: the run starts the download over.
      return {};
    case FetchResult::Outcome::Stopped:
      // A pause, a cancel, or the rest taken over by another connection.
      if (!request->stalled) return {};
      reason = Errorf("连接停滞：%d 秒未收到数据",
                      std::chrono::duration_cast<std::chrono::seconds>(options_.stallTimeout).count());
      break;
    case FetchResult::Outcome::Transient:
      reason = result.error.value_or(Error("未知错误"));
      break;
  }
  if (losesServer(conn, *request, result)) return failedInOutage(conn, *request, reason, scout, now);
  if (result.refused && othersReceiving(conn, now)) return refusedWhileFull(conn, *request, result, reason, now);
  return failed(conn, *request, result, reason, now);
}

std::optional<SegmentScheduler::EndedRequest> SegmentScheduler::release(int conn, const FetchResult& result) {
  Connection& c = conns_[static_cast<size_t>(conn)];
  std::shared_ptr<chunk> range = std::move(c.range);
  c.range.reset();
  if (!range) return std::nullopt;
  RangeState& state = ranges_[range->serial];
  if (state.owner == conn) state.owner = -1;
  if (result.answerSeconds >= 0) c.latency = result.answerSeconds;
  EndedRequest request{range, range->downloaded.load() != c.startCount, c.stalled && !c.abandoned};
  if (request.progressed) c.answered = true;
  c.abandoned = false;
  c.stalled = false;
  return request;
}

void SegmentScheduler::rangeWritten(int conn, const chunk& range) {
  Connection& c = conns_[static_cast<size_t>(conn)];
  RangeState& state = ranges_[range.serial];
  c.answered = true;
  c.failures = 0;
  c.earlyEnds = 0;
  state.failures = 0;
  if (range.end.load() < 0) state.finished = true;
}

// A server that takes no more connections refuses the extra ones while the
// others receive. A connection that never got data is given up: fewer
// connections, and the working ones take the bytes. One that did (a place
// fell free between two pieces of another) waits a while; its range goes at
// once to whichever connection is free, without counting as a failure.
SegmentScheduler::Verdict SegmentScheduler::refusedWhileFull(int conn, const EndedRequest& request,
                                                             const FetchResult& result, const Error& reason,
                                                             Clock::time_point now) {
  Connection& c = conns_[static_cast<size_t>(conn)];
  Verdict verdict;
  if (!c.answered) {
    c.retired = true;
    --working_;
    ++stats_.retired;
    verdict.retire = true;
    return verdict;
  }
  c.idleUntil = now + backoff(1, false, result.retryAfter);
  ++stats_.retries;
  const chunk& range = *request.range;
  verdict.retry = Verdict::Retry{range.claimedUpTo(), range.end.load(), Clock::duration::zero(), reason};
  return verdict;
}

SegmentScheduler::Verdict SegmentScheduler::failed(int conn, const EndedRequest& request, const FetchResult& result,
                                                   const Error& reason, Clock::time_point now) {
  Connection& c = conns_[static_cast<size_t>(conn)];
  RangeState& state = ranges_[request.range->serial];
  const bool progressed = request.progressed;
  state.failures = progressed ? 0 : state.failures + 1;
  c.failures = progressed ? 0 : c.failures + 1;
  if (!progressed) {
    // A request that got nothing measured the failure, not the connection:
    // its rate stays what it was, and so does the size of its pieces.
    c.rate = c.rateBefore;
  }
  Verdict verdict;
  if (state.failures >= options_.maxFailures) {
    verdict.fail = reason;
    return verdict;
  }
  const Clock::duration wait = backoff(state.failures, progressed, result.retryAfter);
  state.retryAt = now + wait;
  // An answer that ended early again on this connection counts as a failure
  // even with bytes: a server that cuts every answer short would otherwise
  // get a new request each time at once.
  ++c.earlyEnds;
  if (!progressed) {
    c.idleUntil = now + backoff(c.failures, false, result.retryAfter);
  } else {
    const int64_t delivered = std::max<int64_t>(0, request.range->downloaded.load() - c.startCount);
    c.idleUntil = now + earlyEndWait(c.earlyEnds, delivered);
  }
  ++stats_.retries;
  verdict.retry = Verdict::Retry{request.range->claimedUpTo(), request.range->end.load(), wait, reason};
  return verdict;
}

bool SegmentScheduler::losesServer(int conn, const EndedRequest& request, const FetchResult& result) const {
  if (options_.outagePatience <= Clock::duration::zero() || request.progressed) return false;
  // No answer at all: a reset or refused connection, a name that does not
  // resolve, a timeout, or silence. An answer cut short came from a server.
  const bool network =
      request.stalled || (result.outcome == FetchResult::Outcome::Transient && result.broken && result.refused);
  if (!network) return false;
  if (outage_.active) return true;
  // Another connection got bytes after this request was sent: the failure
  // was this request's own. Requests under way when the server went tell
  // nothing either; the first one sent after it does.
  const Clock::time_point sent = conns_[static_cast<size_t>(conn)].started;
  for (size_t i = 0; i < conns_.size(); ++i) {
    if (static_cast<int>(i) != conn && conns_[i].lastBytes > sent) return false;
  }
  return true;
}

SegmentScheduler::Verdict SegmentScheduler::failedInOutage(int conn, const EndedRequest& request, const Error& reason,
                                                           bool scout, Clock::time_point now) {
  Connection& c = conns_[static_cast<size_t>(conn)];
  RangeState& state = ranges_[request.range->serial];
  c.rate = c.rateBefore;
  c.failures = std::max(c.failures, 1);
  // Marked as failed, so that the scout takes it first; the tries of an
  // outage never add up to the failures that fail a range.
  state.failures = std::max(state.failures, 1);
  state.retryAt = now;
  if (!outage_.active) {
    outage_.active = true;
    outage_.since = now;
    outage_.tries = 0;
    scout = true;
  }
  Verdict verdict;
  if (now - outage_.since >= options_.outagePatience) {
    verdict.fail = reason;
    return verdict;
  }
  if (scout) outage_.nextTry = now + outageWait(++outage_.tries);
  // The last try comes when the patience ends.
  outage_.nextTry = std::min(outage_.nextTry, outage_.since + options_.outagePatience);
  stats_.outageSince = outage_.since;
  stats_.outageRetryAt = outage_.nextTry;
  ++stats_.retries;
  verdict.retry = Verdict::Retry{request.range->claimedUpTo(), request.range->end.load(),
                                 std::max(outage_.nextTry - now, Clock::duration::zero()), reason};
  return verdict;
}

std::optional<SegmentScheduler::Decision> SegmentScheduler::nextInOutage(int conn, Clock::time_point now) {
  endOutageOnBytes();
  if (!outage_.active) return std::nullopt;
  if (outage_.scout >= 0 && outage_.scout != conn) return waitUntil(now + kRecheck);
  if (now < outage_.nextTry) return waitUntil(outage_.nextTry);
  // What failed first, else whatever is free; no new pieces are cut for the
  // others meanwhile.
  Clock::time_point unused = Clock::time_point::max();
  std::optional<Decision> taken = takeFree(conn, now, false, unused);
  if (!taken) taken = takeFree(conn, now, true, unused);
  if (!taken) return waitUntil(now + kRecheck);
  outage_.scout = conn;
  return taken;
}

void SegmentScheduler::endOutageOnBytes() {
  if (!outage_.active) return;
  for (const Connection& c : conns_) {
    if (c.lastBytes > outage_.since) {
      endOutage();
      return;
    }
  }
}

void SegmentScheduler::endOutage() {
  if (!outage_.active) return;
  outage_ = Outage{};
  stats_.outageSince = stats_.outageRetryAt = Clock::time_point{};
}

Clock::duration SegmentScheduler::outageWait(int tries) {
  auto wait = std::chrono::duration<double>(options_.retryBase);
  const auto cap = std::chrono::duration<double>(options_.outageRetryMax);
  for (int i = 1; i < tries && wait < cap; ++i) wait *= 1.5;
  std::uniform_real_distribution<double> jitter(0.8, 1.2);
  wait = std::min(wait * jitter(random_), cap);
  return std::chrono::duration_cast<Clock::duration>(wait);
}

Clock::duration SegmentScheduler::earlyEndWait(int earlyEnds, int64_t delivered) {
  if (earlyEnds < 2) return Clock::duration::zero();
  auto wait = options_.retryBase / 32;
  for (int i = 2; i < earlyEnds && wait < options_.retryMax; ++i) wait *= 2;
  wait = std::min(wait, options_.retryMax);
  // An answer that brought at least a small piece was worth its request.
  const double shortfall = 1 - std::clamp(static_cast<double>(delivered) / static_cast<double>(kMinPiece), 0.0, 1.0);
  std::uniform_real_distribution<double> jitter(0.5, 1.5);
  return std::chrono::duration_cast<Clock::duration>(wait * (jitter(random_) * shortfall));
}

}  // namespace kelto
