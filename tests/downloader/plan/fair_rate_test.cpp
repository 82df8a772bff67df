#include "downloader/plan/fair_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace kelto {
namespace {

using namespace std::chrono_literals;
using Clock = FairRate::Clock;

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Downloads driven the way their connections use the limit: a connection asks
// again as soon as it has its bytes, or, when its server is slower than that,
// once the server has sent them. Time jumps from one event to the next, so a
// minute of downloading takes microseconds.
class Simulation {
 public:
  explicit Simulation(int64_t rate) : fair_(rate, now_) {}

  // A download of `connections` whose server sends each of them at most
  // `serverRate` bytes per second (0: as fast as it is let).
  FairRate::ShareId AddDownload(int connections, int64_t serverRate = 0) {
    FairRate::ShareId share = fair_.AddShare(now_);
    serverRate_[share] = serverRate;
    for (int i = 0; i < connections; ++i) ask(share);
    return share;
  }
  // A download that takes part but asks for nothing yet.
  FairRate::ShareId AddIdleDownload() { return fair_.AddShare(now_); }
  void StartAsking(FairRate::ShareId share, int connections) {
    for (int i = 0; i < connections; ++i) ask(share);
  }

  void RunFor(Clock::duration duration) {
    const Clock::time_point end = now_ + duration;
    for (;;) {
      for (const FairRate::Grant& grant : fair_.Serve(now_)) {
        EXPECT_EQ(tickets_.at(grant.ticket), grant.share);
        EXPECT_GE(grant.bytes, 1);
        EXPECT_LE(grant.bytes, kWant);
        tickets_.erase(grant.ticket);
        received_.push_back({now_, grant.share, grant.bytes});
        int64_t serverRate = serverRate_[grant.share];
        if (serverRate > 0) {
          auto sent = std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(static_cast<double>(grant.bytes) / static_cast<double>(serverRate)));
          later_.emplace(now_ + sent, grant.share);
        } else {
          ask(grant.share);
        }
      }
      Clock::time_point next = Clock::time_point::max();
      ASSERT_LT(++steps_, 10'000'000) << "the simulation does not move on";
      for (FairRate::Ticket first : fair_.FirstInLine()) next = std::min(next, fair_.Due(first));
      if (!later_.empty()) next = std::min(next, later_.begin()->first);
      if (next > end) {
        now_ = end;
        return;
      }
      // Nothing may be due before the last call's time.
      ASSERT_GE(next, now_);
      now_ = next;
      while (!later_.empty() && later_.begin()->first <= now_) {
        ask(later_.begin()->second);
        later_.erase(later_.begin());
      }
    }
  }

  // Bytes granted to `share` (0: to all) in [from, to), in seconds since the start.
  int64_t Received(FairRate::ShareId share, double from, double to) const {
    int64_t sum = 0;
    for (const Received_& r : received_) {
      double at = seconds(r.at - start_);
      if ((share == 0 || r.share == share) && at >= from && at < to) sum += r.bytes;
    }
    return sum;
  }
  // The most bytes granted to all downloads in any window of `width` seconds.
  int64_t MostInAnyWindow(double width) const {
    int64_t most = 0;
    for (const Received_& r : received_) {
      double at = seconds(r.at - start_);
      most = std::max(most, Received(0, at, at + width));
    }
    return most;
  }

  FairRate& fair() { return fair_; }
  Clock::time_point now() const { return now_; }
  double elapsed() const { return seconds(now_ - start_); }

 private:
  static constexpr int64_t kWant = 256 * KiB;  // one read buffer
  struct Received_ {
    Clock::time_point at;
    FairRate::ShareId share;
    int64_t bytes;
  };

  void ask(FairRate::ShareId share) { tickets_[fair_.Ask(share, kWant, now_)] = share; }

  const Clock::time_point start_ = Clock::time_point() + 1h;
  Clock::time_point now_ = start_;
  FairRate fair_;
  std::map<FairRate::Ticket, FairRate::ShareId> tickets_;
  std::map<FairRate::ShareId, int64_t> serverRate_;
  std::multimap<Clock::time_point, FairRate::ShareId> later_;
  std::vector<Received_> received_;
  int64_t steps_ = 0;
};

TEST(FairRateTest, DownloadsThatCouldGoFasterGetEqualPartsWhateverTheirConnections) {
  Simulation sim(MiB);
  FairRate::ShareId many = sim.AddDownload(16);
  FairRate::ShareId one = sim.AddDownload(1);
  FairRate::ShareId four = sim.AddDownload(4);
  sim.RunFor(20s);
  // Every window of ten seconds: the whole rate, a third each.
  for (double from : {0.0, 1.0, 5.5, 10.0}) {
    SCOPED_TRACE(from);
    EXPECT_NEAR(sim.Received(0, from, from + 10), 10 * MiB, 64 * KiB);
    for (FairRate::ShareId share : {many, one, four}) {
      EXPECT_NEAR(sim.Received(share, from, from + 10), 10 * MiB / 3, 32 * KiB) << "download " << share;
    }
  }
}

TEST(FairRateTest, WhatOneDownloadLeavesUnusedGoesToTheOthers) {
  Simulation sim(MiB);
  FairRate::ShareId slow = sim.AddDownload(1, 100 * 1000);  // its server sends 100 kB/s
  sim.AddDownload(4);
  sim.RunFor(14s);
  // Once the slow one's bucket is full, it gets what its server sends and
  // the other gets the rest.
  EXPECT_NEAR(sim.Received(slow, 3, 13), 1000 * 1000, 64 * KiB);
  EXPECT_NEAR(sim.Received(0, 3, 13), 10 * MiB, 64 * KiB);

  // A download that takes part without asking leaves the whole rate to the
  // others once its bucket is full.
  Simulation idle(MiB);
  idle.AddIdleDownload();
  FairRate::ShareId busy = idle.AddDownload(2);
  idle.RunFor(12s);
  EXPECT_NEAR(idle.Received(busy, 1, 11), 10 * MiB, 64 * KiB);
}

TEST(FairRateTest, NoBurstAboveOneSecondsWorth) {
  Simulation sim(MiB);
  // A new download starts with an empty bucket: never ahead of the rate.
  FairRate::ShareId first = sim.AddDownload(8);
  sim.RunFor(3s);
  EXPECT_LE(sim.Received(0, 0, 3), 3 * MiB);
  EXPECT_GE(sim.Received(0, 0, 3), 3 * MiB - 128 * KiB);

  // Two downloads idle for a minute have saved up one second's worth between
  // them, no more.
  FairRate::ShareId idle = sim.AddIdleDownload();
  FairRate::ShareId other = sim.AddIdleDownload();
  sim.fair().RemoveShare(first, sim.now());
  sim.RunFor(60s);
  double restart = sim.elapsed();
  sim.StartAsking(idle, 4);
  sim.StartAsking(other, 1);
  sim.RunFor(5s);
  EXPECT_NEAR(sim.Received(0, restart, restart + 0.001), MiB, 16 * KiB);
  EXPECT_LE(sim.MostInAnyWindow(1.0), 2 * MiB);
  EXPECT_NEAR(sim.Received(0, restart, restart + 5), 6 * MiB, 128 * KiB);

  // What was saved up at a higher rate shrinks with a lower one.
  Simulation lowered(4 * MiB);
  FairRate::ShareId saver = lowered.AddIdleDownload();
  lowered.RunFor(10s);
  lowered.fair().SetRate(MiB, lowered.now());
  lowered.StartAsking(saver, 2);
  lowered.RunFor(3s);
  EXPECT_NEAR(lowered.Received(0, 10, 10.001), MiB, 16 * KiB);
  EXPECT_NEAR(lowered.Received(0, 10, 13), 4 * MiB, 128 * KiB);
}

TEST(FairRateTest, ARateChangeIsInForceWithinASecond) {
  Simulation sim(8 * MiB);
  sim.AddDownload(16);
  sim.AddDownload(2);
  sim.RunFor(5s);
  EXPECT_NEAR(sim.Received(0, 0, 5), 40 * MiB, 512 * KiB);

  sim.fair().SetRate(MiB, sim.now());  // lowered
  sim.RunFor(12s);
  EXPECT_LE(sim.Received(0, 5, 6), 2 * MiB) << "at most a second's worth of the new rate ahead";
  EXPECT_NEAR(sim.Received(0, 6, 16), 10 * MiB, 64 * KiB);

  sim.fair().SetRate(4 * MiB, sim.now());  // raised: at once
  sim.RunFor(11s);
  EXPECT_NEAR(sim.Received(0, 17, 18), 4 * MiB, 256 * KiB);
  EXPECT_NEAR(sim.Received(0, 18, 28), 40 * MiB, 256 * KiB);
}

TEST(FairRateTest, LiftingTheLimitGrantsEveryWaitingRequestWhole) {
  const Clock::time_point t0 = Clock::time_point() + 1h;
  FairRate fair(KiB, t0);
  FairRate::ShareId share = fair.AddShare(t0);
  FairRate::Ticket a = fair.Ask(share, 300 * KiB, t0);
  FairRate::Ticket b = fair.Ask(share, 5, t0);
  EXPECT_TRUE(fair.Serve(t0).empty());
  fair.SetRate(0, t0 + 1ms);
  std::vector<FairRate::Grant> grants = fair.Serve(t0 + 1ms);
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].ticket, a);
  EXPECT_EQ(grants[0].bytes, 300 * KiB);
  EXPECT_EQ(grants[1].ticket, b);
  EXPECT_EQ(grants[1].bytes, 5);
}

TEST(FairRateTest, RequestsOfOneDownloadAreGrantedInTheirOrder) {
  const Clock::time_point t0 = Clock::time_point() + 1h;
  FairRate fair(64 * KiB, t0);  // grants of 4 KiB, one every 62.5 ms
  FairRate::ShareId share = fair.AddShare(t0);
  FairRate::Ticket first = fair.Ask(share, MiB, t0);
  FairRate::Ticket second = fair.Ask(share, MiB, t0);
  FairRate::Ticket third = fair.Ask(share, MiB, t0);
  EXPECT_EQ(fair.Due(second), Clock::time_point::max()) << "only the first in line is due";
  Clock::time_point due = fair.Due(first);
  EXPECT_NEAR(seconds(due - t0), 4.0 / 64, 1e-6);
  EXPECT_TRUE(fair.Serve(due - 1ms).empty());
  std::vector<FairRate::Grant> grants = fair.Serve(due);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].ticket, first);
  EXPECT_EQ(grants[0].bytes, 4 * KiB);

  // A withdrawn request makes way for the next; bytes given back are
  // granted again at once.
  fair.Withdraw(second, due);
  EXPECT_EQ(fair.First(share), third);
  fair.GiveBack(share, 4 * KiB, due);
  grants = fair.Serve(due);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].ticket, third);
}

TEST(FairRateTest, GrantSizeFollowsEachDownloadsPart) {
  struct Case {
    int64_t rate;
    int downloads;
    int64_t grant;
  } cases[] = {
      {64 * MiB, 1, 256 * KiB},  // at most a read buffer
      {MiB, 1, 64 * KiB},        // a sixteenth of a second
      {MiB, 4, 16 * KiB},
      {10 * 1000, 1, 4 * KiB},  // at least 4 KiB
      {1000, 1, 1000},          // but never above the bucket
      {1, 3, 1},                // and never below a byte
  };
  const Clock::time_point t0 = Clock::time_point() + 1h;
  for (const Case& c : cases) {
    FairRate fair(c.rate, t0);
    for (int i = 0; i < c.downloads; ++i) fair.AddShare(t0);
    EXPECT_EQ(fair.GrantSize(), c.grant) << c.rate << " B/s for " << c.downloads;
  }
}

TEST(FairRateTest, AnAbsurdlyLowRateStillGrants) {
  Simulation sim(1);  // one byte a second for three downloads
  FairRate::ShareId a = sim.AddDownload(2);
  sim.AddDownload(1);
  sim.AddDownload(1);
  sim.RunFor(60s);
  EXPECT_NEAR(sim.Received(0, 0, 60), 60, 3);
  EXPECT_NEAR(sim.Received(a, 0, 60), 20, 3);
}

}  // namespace
}  // namespace kelto
