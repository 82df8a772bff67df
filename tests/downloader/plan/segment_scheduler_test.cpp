#include "downloader/plan/segment_scheduler.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kelto {
namespace {

using namespace std::chrono_literals;
using Clock = SegmentScheduler::Clock;
using Kind = SegmentScheduler::Decision::Kind;
using Outcome = FetchResult::Outcome;
using Range = std::pair<int64_t, int64_t>;

constexpr int64_t MiB = 1024 * 1024;

std::vector<Range> rangesOf(const RangePlan& plan) {
  std::vector<Range> out;
  for (const auto& c : plan.Ranges()) out.emplace_back(c->start, c->end.load());
  return out;
}

FetchResult ended(Outcome outcome, const char* error = nullptr) {
  FetchResult r;
  r.outcome = outcome;
  if (error) r.error = Error(error);
  r.answerSeconds = 0.001;
  return r;
}

// A download of `size` bytes over `connections`, with a clock of its own.
struct Download {
  Download(int64_t size, int connections, RetryOptions options = {})
      : plan(std::make_shared<RangePlan>(buildChunks(size))), scheduler(plan, connections, size > 0, options, 42) {}

  std::shared_ptr<chunk> take(int conn) {
    SegmentScheduler::Decision d = scheduler.Next(conn, now);
    EXPECT_EQ(d.kind, Kind::Fetch);
    if (d.kind == Kind::Fetch) scheduler.OnTheWire(conn, now);
    return d.range;
  }
  // Time passes in steps of 100 ms; each listed range's connection writes
  // `bytes` more, evenly, never past the range's end. The connections in
  // `heldBack` spend 75 ms of each step waiting for the speed limit's grant.
  void pass(Clock::duration d, const std::vector<std::pair<std::shared_ptr<chunk>, int64_t>>& progress = {},
            const std::vector<int>& heldBack = {}) {
    const int64_t steps = d / 100ms;
    for (int64_t k = 1; k <= steps; ++k) {
      for (int conn : heldBack) {
        scheduler.LimitWait(conn, true, now);
        scheduler.LimitWait(conn, false, now + 75ms);
      }
      now += 100ms;
      for (const auto& [range, bytes] : progress) {
        int64_t add = bytes * k / steps - bytes * (k - 1) / steps;
        if (range->length() >= 0) add = std::min(add, range->length() - range->downloaded.load());
        range->downloaded += add;
      }
      scheduler.Sample(now);
    }
  }

  // Samples every 100 ms, for 10 s at most, until requests are ended;
  // returns them and how long that took.
  std::pair<std::vector<int>, Clock::duration> untilEnded() {
    const Clock::time_point from = now;
    std::vector<int> ending;
    while (ending.empty() && now < from + 10s) {
      now += 100ms;
      ending = scheduler.Sample(now);
    }
    return {ending, now - from};
  }

  Clock::time_point now = Clock::time_point() + 1h;
  std::shared_ptr<RangePlan> plan;
  SegmentScheduler scheduler;
};

TEST(SegmentSchedulerTest, ConnectionsTakePiecesFromTheFrontInFileOrder) {
  Download d(100 * MiB, 4);
  for (int conn = 0; conn < 4; ++conn) {
    std::shared_ptr<chunk> piece = d.take(conn);
    EXPECT_EQ(piece->start, conn * 2 * MiB);
    EXPECT_EQ(piece->length(), 2 * MiB);
  }
  EXPECT_EQ(rangesOf(*d.plan).back(), (Range{8 * MiB, 100 * MiB - 1}));
  EXPECT_TRUE(chunksValid(d.plan->Ranges(), 100 * MiB));
  EXPECT_EQ(d.scheduler.stats().splits, 0) << "pieces from untouched bytes are not splits";
}

TEST(SegmentSchedulerTest, PieceSizeFollowsTheRateWithinBounds) {
  const struct {
    double rate, latency;
    int64_t piece;
  } cases[] = {
      {-1, -1, 2 * MiB},              // nothing measured yet
      {1000, 0.001, 256 * 1024},      // slow: a second's worth, at least 256 KiB
      {3 * MiB, 0.001, 3 * MiB},      // a second's worth
      {100 * MiB, 0.0005, 4 * MiB},   // fast on loopback: small enough for the hash to follow
      {10 * MiB, 0.2, 64 * MiB},      // far away: answers cost 1/32 at most
      {10 * MiB, 0.05, 16 * MiB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SegmentScheduler::PieceSize(c.rate, c.latency), c.piece) << c.rate << " " << c.latency;
  }
}

TEST(SegmentSchedulerTest, PieceForReceivingConnectionsIsSizedFromWhatWritesWaitingCannotLower) {
  constexpr int64_t GiB = 1024 * MiB;
  using Facts = SegmentScheduler::PieceFacts;
  const struct {
    const char* what;
    Facts facts;
    int64_t piece;
  } cases[] = {
      {"first piece, nothing measured", {-1, -1, false, -1, -1, 5 * GiB, false}, 2 * MiB},
      {"disk stalled a fast 5 GiB download: the best share sizes it, a 1/1024 of the file at most",
       {300e3, 0.001, true, 50e6, 300e3, 5 * GiB, false}, 5 * MiB},
      {"everything slow on a small file: the floor", {100e3, 0.001, true, 100e3, 100e3, 64 * MiB, false}, 4 * MiB},
      {"a second's worth between floor and cap", {3 * MiB, 0.001, true, 6.5 * MiB, 3 * MiB, 20 * GiB, false},
       static_cast<int64_t>(6.5 * MiB)},
      {"a huge fast file: longer pieces, capped", {200e6, 0.001, true, 200e6, 200e6, 100 * GiB, false}, 32 * MiB},
      {"one connection far slower than the others: its own rate", {250e3, 0.001, true, 4e6, 4e6, 64 * MiB, false},
       256 * 1024},
      {"under our speed limit: its own rate", {64e3, 0.001, true, 1e6, 64e3, 64 * MiB, true}, 256 * 1024},
      {"not receiving (its last request failed): its own rate", {100e3, 0.001, false, 50e6, 100e3, 5 * GiB, false},
       256 * 1024},
      {"a far server keeps its long pieces", {10 * MiB, 0.2, true, 10 * MiB, 10 * MiB, 5 * GiB, false}, 64 * MiB},
  };
  for (const auto& c : cases) EXPECT_EQ(SegmentScheduler::PieceFor(c.facts), c.piece) << c.what;
}

TEST(SegmentSchedulerTest, AFastDownloadWhoseDiskStallsKeepsTakingPiecesOfSeveralMiB) {
  constexpr int64_t size = int64_t{5} * 1024 * MiB;
  constexpr int connections = 16;
  Download d(size, connections);
  std::vector<std::shared_ptr<chunk>> pieces(connections);
  for (int conn = 0; conn < connections; ++conn) pieces[conn] = d.take(conn);
  // Rounds of pieces: first at 50 MB/s each, then with writes waiting for
  // the disk at 200 kB/s each.
  for (int round = 0; round < 6; ++round) {
    const bool stalled = round >= 2;
    std::vector<std::pair<std::shared_ptr<chunk>, int64_t>> progress;
    for (const auto& piece : pieces) progress.emplace_back(piece, stalled ? 200000 : 50000000);
    d.pass(stalled ? 20s : 1s, progress);
    for (int conn = 0; conn < connections; ++conn) {
      pieces[conn]->downloaded = pieces[conn]->length();
      d.scheduler.Ended(conn, ended(Outcome::Complete), d.now);
      pieces[conn] = d.take(conn);
      EXPECT_GE(pieces[conn]->length(), 4 * MiB) << "round " << round << " connection " << conn;
    }
  }
  EXPECT_TRUE(chunksValid(d.plan->Ranges(), size));
}

TEST(SegmentSchedulerTest, IdleConnectionSplitsTheSlowestRangeSoBothFinishTogether) {
  Download d(4 * MiB, 2);
  std::shared_ptr<chunk> fast = d.take(0);
  std::shared_ptr<chunk> slow = d.take(1);
  EXPECT_EQ(fast->length(), 2 * MiB);
  EXPECT_EQ(slow->length(), 2 * MiB) << "a small rest is not left behind as a piece of its own";
  // 2 MiB/s against 128 KiB/s for a second.
  d.pass(1s, {{fast, 2 * MiB}, {slow, 128 * 1024}});
  ASSERT_TRUE(fast->isComplete());
  EXPECT_FALSE(d.scheduler.Ended(0, ended(Outcome::Complete), d.now).retry);

  SegmentScheduler::Decision next = d.scheduler.Next(0, d.now);
  ASSERT_EQ(next.kind, Kind::Fetch);
  EXPECT_FALSE(next.abandon);
  int64_t rest = 2 * MiB - slow->downloaded.load();
  int64_t kept = slow->end.load() + 1 - (2 * MiB + slow->downloaded.load());
  EXPECT_EQ(next.range->start, slow->end.load() + 1);
  EXPECT_EQ(next.range->end.load(), 4 * MiB - 1);
  // The slow connection keeps about 1/17 of the rest.
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, rest / 10);
  EXPECT_EQ(d.scheduler.stats().splits, 1);
  EXPECT_TRUE(chunksValid(d.plan->Ranges(), 4 * MiB));
}

TEST(SegmentSchedulerTest, SilentConnectionsRestIsTakenOverWhole) {
  Download d(4 * MiB, 2);
  std::shared_ptr<chunk> first = d.take(0);
  std::shared_ptr<chunk> silent = d.take(1);
  d.pass(1s, {{first, 2 * MiB}, {silent, 100000}});
  // Three seconds without a byte: the idle connection takes everything it
  // has not written.
  d.pass(3s);
  d.scheduler.Ended(0, ended(Outcome::Complete), d.now);
  SegmentScheduler::Decision next = d.scheduler.Next(0, d.now);
  ASSERT_EQ(next.kind, Kind::Fetch);
  ASSERT_EQ(next.abandon, 1);
  EXPECT_EQ(silent->end.load(), silent->start + 100000 - 1);
  EXPECT_TRUE(silent->isComplete());
  EXPECT_EQ(next.range->start, silent->start + 100000);
  EXPECT_EQ(next.range->end.load(), 4 * MiB - 1);
  // Its request, ended, is no failure of the range.
  SegmentScheduler::Verdict verdict = d.scheduler.Ended(1, ended(Outcome::Stopped, "操作已取消"), d.now);
  EXPECT_FALSE(verdict.retry);
  EXPECT_FALSE(verdict.fail);
  EXPECT_TRUE(chunksValid(d.plan->Ranges(), 4 * MiB));
}

TEST(SegmentSchedulerTest, StalledRequestIsEndedAndItsRangeRetried) {
  RetryOptions options;
  options.stallTimeout = 5s;
  Download d(-1, 1, options);  // one open-ended range: nobody could take over
  std::shared_ptr<chunk> range = d.take(0);
  d.pass(1s, {{range, 1000}});
  std::vector<int> stalled;
  for (int i = 0; i < 60 && stalled.empty(); ++i) {
    d.now += 100ms;
    stalled = d.scheduler.Sample(d.now);
  }
  ASSERT_EQ(stalled, std::vector<int>{0});
  EXPECT_GE(d.now - Clock::time_point(), 1h + 6s);
  SegmentScheduler::Verdict verdict = d.scheduler.Ended(0, ended(Outcome::Stopped, "操作已取消"), d.now);
  ASSERT_TRUE(verdict.retry);
  EXPECT_EQ(verdict.retry->reason.message(), "连接停滞：5 秒未收到数据");
  EXPECT_FALSE(verdict.fail);
}

TEST(SegmentSchedulerTest, WaitingForAPermitIsNoStallAndTheClockStartsOnTheWire) {
  RetryOptions options;
  options.stallTimeout = 5s;
  Download d(64 * MiB, 2, options);
  std::shared_ptr<chunk> working = d.take(0);
  // Connection 1 has its piece but waits 20 s for a connection permit.
  ASSERT_EQ(d.scheduler.Next(1, d.now).kind, Kind::Fetch);
  for (int step = 0; step < 200; ++step) {
    d.now += 100ms;
    working->downloaded += 10000;
    EXPECT_TRUE(d.scheduler.Sample(d.now).empty()) << "a permit wait counted as a stall at step " << step;
  }
  // Nor is its piece taken over whole as if it had gone quiet.
  working->downloaded = working->length();
  d.scheduler.Ended(0, ended(Outcome::Complete), d.now);
  SegmentScheduler::Decision next = d.scheduler.Next(0, d.now);
  EXPECT_FALSE(next.abandon);
  // On the wire, silence counts from the moment the request went out.
  d.scheduler.OnTheWire(1, d.now);
  auto [stalled, after] = d.untilEnded();
  EXPECT_EQ(stalled, std::vector<int>{1});
  EXPECT_GE(after, 5s);
}

TEST(SegmentSchedulerTest, FailuresBackOffHonourRetryAfterAndFailTheTaskOnlyWithoutProgress) {
  RetryOptions options;  // 1 s doubling to 16 s, ±50 %, five failures
  Download d(2 * MiB, 1, options);
  std::shared_ptr<chunk> range = d.take(0);
  const char* reset = "Get \"http://h/f\": Recv failure: Connection reset by peer";

  // Without progress: 1, 2, 4, 8 s (±50 %), then the fifth failure fails.
  Clock::duration base = 1s;
  for (int failure = 1; failure <= 4; ++failure) {
    SegmentScheduler::Verdict v = d.scheduler.Ended(0, ended(Outcome::Transient, reset), d.now);
    ASSERT_TRUE(v.retry) << failure;
    EXPECT_FALSE(v.fail);
    EXPECT_GE(v.retry->wait, base / 2) << failure;
    EXPECT_LE(v.retry->wait, base * 3 / 2) << failure;
    EXPECT_EQ(v.retry->reason.message(), reset);
    // Until then the range waits; the connection looks again by then.
    SegmentScheduler::Decision waiting = d.scheduler.Next(0, d.now);
    ASSERT_EQ(waiting.kind, Kind::Wait);
    EXPECT_LE(waiting.until, d.now + v.retry->wait);
    EXPECT_EQ(d.scheduler.Next(0, d.now + v.retry->wait - 1ms).kind, Kind::Wait);
    d.now += v.retry->wait;
    EXPECT_EQ(d.take(0), range);
    base *= 2;
  }
  SegmentScheduler::Verdict last = d.scheduler.Ended(0, ended(Outcome::Transient, reset), d.now);
  ASSERT_TRUE(last.fail);
  EXPECT_EQ(last.fail->message(), reset);
  EXPECT_EQ(d.scheduler.stats().retries, 4);

  // Progress starts the count again, and the range's retry comes soon; but
  // answers that keep ending early after a few bytes rest the connection
  // longer each time.
  Download p(8 * MiB, 1, options);
  std::shared_ptr<chunk> r = p.take(0);
  for (int i = 0; i < 10; ++i) {
    r->downloaded += 1000;
    SegmentScheduler::Verdict v = p.scheduler.Ended(0, ended(Outcome::Transient, reset), p.now);
    ASSERT_TRUE(v.retry);
    EXPECT_LT(v.retry->wait, 1s);
    if (i >= 6) {
      EXPECT_EQ(p.scheduler.Next(0, p.now + v.retry->wait).kind, Kind::Wait) << i;
    }
    p.now += 30s;
    p.take(0);
  }

  // Retry-After: at least what the server asks for, at most a minute.
  for (auto [asked, want] : {std::pair{3s, 3s}, std::pair{600s, 60s}}) {
    Download a(8 * MiB, 1, options);
    a.take(0);
    FetchResult busy = ended(Outcome::Transient, "分片请求失败：HTTP 503 Service Unavailable");
    busy.refused = true;
    busy.retryAfter = asked;
    SegmentScheduler::Verdict v = a.scheduler.Ended(0, busy, a.now);
    ASSERT_TRUE(v.retry);
    EXPECT_GE(v.retry->wait, want);
    EXPECT_LE(v.retry->wait, std::max<Clock::duration>(want, 1500ms));
  }
}

TEST(SegmentSchedulerTest, PermanentAnswerFailsAtOnce) {
  Download d(8 * MiB, 2);
  d.take(0);
  SegmentScheduler::Verdict v = d.scheduler.Ended(0, ended(Outcome::Permanent, "分片请求失败：HTTP 404 Not Found"), d.now);
  ASSERT_TRUE(v.fail);
  EXPECT_EQ(v.fail->message(), "分片请求失败：HTTP 404 Not Found");
  EXPECT_FALSE(v.retry);
}

TEST(SegmentSchedulerTest, RefusedExtraConnectionIsRetiredWhileOthersReceive) {
  Download d(64 * MiB, 3);
  std::shared_ptr<chunk> working = d.take(0);
  std::shared_ptr<chunk> refusedFirst = d.take(1);
  FetchResult busy = ended(Outcome::Transient, "分片请求失败：HTTP 503 Service Unavailable");
  busy.refused = true;
  // Nobody receives yet: an ordinary retry.
  SegmentScheduler::Verdict alone = d.scheduler.Ended(1, busy, d.now);
  EXPECT_FALSE(alone.retire);
  EXPECT_TRUE(alone.retry);

  d.pass(500ms, {{working, 1 * MiB}});
  d.take(2);
  SegmentScheduler::Verdict extra = d.scheduler.Ended(2, busy, d.now);
  EXPECT_TRUE(extra.retire);
  EXPECT_FALSE(extra.retry);
  EXPECT_FALSE(extra.fail);
  EXPECT_EQ(d.scheduler.working(), 2);
  EXPECT_EQ(d.scheduler.stats().retired, 1);
  EXPECT_EQ(d.scheduler.Next(2, d.now).kind, Kind::Finished);
  // The refused bytes go to the connection that works, before untouched ones.
  d.pass(2s, {{working, 2 * MiB}});
  d.scheduler.Ended(0, ended(Outcome::Complete), d.now);
  EXPECT_EQ(d.take(0), refusedFirst);
}

TEST(SegmentSchedulerTest, OpenEndedRangeIsDoneWhenItsBodyEnds) {
  Download d(-1, 1);
  std::shared_ptr<chunk> range = d.take(0);
  EXPECT_EQ(range->end.load(), -1);
  EXPECT_FALSE(d.scheduler.Done());
  range->downloaded = 12345;
  d.scheduler.Ended(0, ended(Outcome::Complete), d.now);
  EXPECT_TRUE(d.scheduler.Done());
  EXPECT_EQ(d.scheduler.Next(0, d.now).kind, Kind::Finished);
}

TEST(SegmentSchedulerTest, HeldBackByOurOwnSpeedLimitIsNeitherStalledNorSplitAway) {
  RetryOptions options;
  options.stallTimeout = 5s;
  Download d(4 * MiB, 2, options);
  d.scheduler.SetSpeedPart(MiB, d.now);
  std::shared_ptr<chunk> working = d.take(0);
  std::shared_ptr<chunk> held = d.take(1);
  d.pass(1s, {{working, 100000}, {held, 100000}});
  // Connection 1 waits 20 s for the limit's grant while the other receives.
  d.scheduler.LimitWait(1, true, d.now);
  for (int step = 0; step < 200; ++step) {
    d.now += 100ms;
    if (!working->isComplete()) working->downloaded += 10000;
    EXPECT_TRUE(d.scheduler.Sample(d.now).empty()) << "a wait for the limit counted as a stall at step " << step;
  }
  // The idle connection leaves its range alone: it would be held back the same.
  working->downloaded = working->length();
  d.scheduler.Ended(0, ended(Outcome::Complete), d.now);
  SegmentScheduler::Decision next = d.scheduler.Next(0, d.now);
  EXPECT_EQ(next.kind, Kind::Wait);
  EXPECT_FALSE(next.abandon);
  EXPECT_EQ(d.scheduler.stats().splits, 0);
  // Granted, the network has its turn: silence counts from the grant on.
  d.scheduler.LimitWait(1, false, d.now);
  auto [stalled, after] = d.untilEnded();
  EXPECT_EQ(stalled, std::vector<int>{1});
  EXPECT_GE(after, 5s);
}

TEST(SegmentSchedulerTest, GrantsGivenAtOnceLeaveASlowConnectionToBeSplit) {
  // Under a limit that the server never reaches, every read asks for a
  // grant and gets it at once: the connection is slow by the server's doing.
  Download d(4 * MiB, 2);
  d.scheduler.SetSpeedPart(64 * MiB, d.now);
  std::shared_ptr<chunk> fast = d.take(0);
  std::shared_ptr<chunk> slow = d.take(1);
  for (int step = 0; step < 20; ++step) {
    d.scheduler.LimitWait(1, true, d.now);
    d.scheduler.LimitWait(1, false, d.now);
    d.pass(100ms, {{fast, fast->length() / 20 + 1}, {slow, 2000}});
  }
  ASSERT_TRUE(fast->isComplete());
  d.scheduler.Ended(0, ended(Outcome::Complete), d.now);
  SegmentScheduler::Decision next = d.scheduler.Next(0, d.now);
  EXPECT_EQ(next.kind, Kind::Fetch);
  EXPECT_EQ(d.scheduler.stats().splits, 1) << "the slow connection's range was never shared";
}

TEST(SegmentSchedulerTest, UnderALowSpeedLimitAFewConnectionsCarryIt) {
  constexpr int64_t KiB = 1024;
  Download d(100 * MiB, 16);
  d.scheduler.SetSpeedPart(128 * KiB, d.now);  // two connections' worth
  std::shared_ptr<chunk> first = d.take(0);
  std::shared_ptr<chunk> second = d.take(1);
  for (int conn = 2; conn < 16; ++conn) EXPECT_EQ(d.scheduler.Next(conn, d.now).kind, Kind::Wait) << conn;
  // While the limit holds the two back, the others rest.
  d.pass(5s, {{first, 640 * KiB}, {second, 640 * KiB}}, {0, 1});
  EXPECT_EQ(d.scheduler.Next(2, d.now).kind, Kind::Wait);

  // A server that sends each connection less than the limit lets through:
  // one more connection helps, once the limit has held back neither for a
  // few seconds.
  d.pass(4s, {{first, 64 * KiB}, {second, 64 * KiB}});
  EXPECT_EQ(d.scheduler.Next(2, d.now).kind, Kind::Wait);
  d.pass(1s, {{first, 16 * KiB}, {second, 16 * KiB}});
  std::shared_ptr<chunk> third = d.take(2);
  ASSERT_TRUE(third);

  // A lower part (more downloads share the limit): the connections beyond
  // what it needs end their requests, which is no failure, and rest.
  d.scheduler.SetSpeedPart(32 * KiB, d.now);
  d.now += 100ms;
  std::vector<int> ending = d.scheduler.Sample(d.now);
  ASSERT_EQ(ending.size(), 2u);
  for (int conn : ending) {
    SegmentScheduler::Verdict verdict = d.scheduler.Ended(conn, ended(Outcome::Stopped, "操作已取消"), d.now);
    EXPECT_FALSE(verdict.retry);
    EXPECT_FALSE(verdict.fail);
    EXPECT_EQ(d.scheduler.Next(conn, d.now).kind, Kind::Wait);
  }
  EXPECT_EQ(d.scheduler.stats().retries, 0);
  EXPECT_TRUE(chunksValid(d.plan->Ranges(), 100 * MiB));

  // Without a limit every connection works again.
  d.scheduler.SetSpeedPart(0, d.now);
  EXPECT_EQ(d.scheduler.Next(ending.front(), d.now).kind, Kind::Fetch);
  EXPECT_EQ(d.scheduler.Next(5, d.now).kind, Kind::Fetch);
}

}  // namespace
}  // namespace kelto
