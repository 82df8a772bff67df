#include "downloader/plan/speed_meter.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelto {
namespace {

using namespace std::chrono_literals;
using Clock = SpeedMeter::Clock;

constexpr int64_t MiB = 1024 * 1024;
constexpr auto kTick = 500ms;  // the engine's tick

// Feeds a meter one tick at a time from a run that starts at `t0`.
struct MeterRun {
  SpeedMeter meter;
  Clock::time_point now = Clock::time_point() + 1h;
  int64_t total = 0;

  explicit MeterRun(int64_t already = 0) : total(already) { meter.Reset(now, total); }
  // One tick in which `bytes` arrived.
  void Tick(int64_t bytes) {
    now += kTick;
    total += bytes;
    meter.Sample(now, total);
  }
};

// Bytes per tick of a few arrival patterns, all averaging 2 MiB/s.
struct Pattern {
  const char* name;
  std::function<int64_t(int)> bytesAt;  // bytes of tick i
  double low, high;                     // bounds of speed / 2 MiB/s after the first 5 s
};

TEST(SpeedMeterTest, SteadyAndBurstyArrivalsShowTheRealRateWithoutZeros) {
  const Pattern patterns[] = {
      {"steady", [](int) { return MiB; }, 0.99, 1.01},
      {"a burst every second", [](int i) { return i % 2 == 0 ? 2 * MiB : 0; }, 0.85, 1.15},
      {"a burst every two seconds", [](int i) { return i % 4 == 0 ? 4 * MiB : 0; }, 0.7, 1.3},
      {"uneven bursts", [](int i) { return (i * 7919 % 5) * MiB / 2; }, 0.7, 1.3},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    MeterRun run;
    double lowest = 1e18, highest = 0;
    for (int i = 0; i < 120; ++i) {
      run.Tick(p.bytesAt(i));
      if (run.total > 0) {
        EXPECT_GT(run.meter.Speed(), 0) << "tick " << i << ": bytes came, yet 0 B/s";
      }
      if (i >= 10) {
        double ratio = run.meter.Speed() / (2.0 * MiB);
        lowest = std::min(lowest, ratio);
        highest = std::max(highest, ratio);
      }
    }
    EXPECT_GE(lowest, p.low);
    EXPECT_LE(highest, p.high);
    // The remaining time follows the shown speed.
    const int64_t left = 100 * MiB;
    EXPECT_NEAR(static_cast<double>(run.meter.Remaining(left)), left / run.meter.Speed() * 1e9, 1e6);
  }
}

// A new limit, or a server that speeds up or slows down: the speed shown
// (and the remaining time with it) is the new one within 2 s of samples, not
// a slide over many seconds.
TEST(SpeedMeterTest, AStepChangeIsShownWithinTwoSeconds) {
  struct Step {
    const char* what;
    int64_t before, after;  // bytes per tick (500 ms)
  };
  const Step steps[] = {
      {"6 MiB/s limited to 1 MiB/s", 3 * MiB, MiB / 2},
      {"4 MiB/s limited to 300 KiB/s", 2 * MiB, 150 * 1024},
      {"300 KiB/s freed to 8 MiB/s", 150 * 1024, 4 * MiB},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    MeterRun run;
    for (int i = 0; i < 40; ++i) run.Tick(step.before);
    const double target = 2.0 * static_cast<double>(step.after);
    for (int i = 1; i <= 4; ++i) {
      run.Tick(step.after);
      if (i >= 2) {  // after 1 s: on the way, closer than the old speed
        EXPECT_LT(std::abs(run.meter.Speed() - target), std::abs(2.0 * step.before - target) * 0.6) << i;
      }
    }
    EXPECT_NEAR(run.meter.Speed(), target, target * 0.02) << "2 s after the change";
    const int64_t left = 100 * MiB;
    EXPECT_NEAR(static_cast<double>(run.meter.Remaining(left)), left / target * 1e9, left / target * 1e9 * 0.02);
  }
}

TEST(SpeedMeterTest, StoppingFallsToZeroWithinTheStallTime) {
  MeterRun run;
  for (int i = 0; i < 20; ++i) run.Tick(MiB);
  double before = run.meter.Speed();
  EXPECT_NEAR(before, 2.0 * MiB, 0.01 * MiB);
  auto stoppedAt = run.now;
  while (run.now - stoppedAt < SpeedMeter::kStalled) {
    run.Tick(0);
    if (run.now - stoppedAt < SpeedMeter::kStalled) {
      EXPECT_GT(run.meter.Speed(), 0);
      EXPECT_LT(run.meter.Speed(), before) << "the speed only falls while nothing arrives";
      before = run.meter.Speed();
    }
  }
  EXPECT_EQ(run.meter.Speed(), 0);
  EXPECT_EQ(run.meter.Remaining(MiB), 0) << "no remaining time without a speed";

  run.Tick(MiB);  // bytes again
  EXPECT_GT(run.meter.Speed(), 0);
}

TEST(SpeedMeterTest, ResumeStartsAFreshMeasurement) {
  MeterRun run;
  for (int i = 0; i < 40; ++i) run.Tick(5 * MiB);  // 10 MiB/s before the pause
  // Paused for a minute, then resumed on a slower line.
  run.now += 60s;
  run.meter.Reset(run.now, run.total);
  EXPECT_EQ(run.meter.Speed(), 0);
  run.Tick(MiB / 2);
  EXPECT_NEAR(run.meter.Speed(), 1.0 * MiB, 0.01 * MiB) << "nothing of the earlier run is left";
  for (int i = 0; i < 30; ++i) run.Tick(MiB / 2);
  EXPECT_NEAR(run.meter.Speed(), 1.0 * MiB, 0.01 * MiB);
}

TEST(SpeedMeterTest, CountersThatGoBackStartTheMeasurementAgain) {
  // A range fetched again from its start sets its counter back.
  MeterRun run(50 * MiB);
  for (int i = 0; i < 20; ++i) run.Tick(MiB);
  run.now += kTick;
  run.total = 0;
  run.meter.Sample(run.now, run.total);
  EXPECT_EQ(run.meter.Speed(), 0);
  run.Tick(MiB);
  EXPECT_NEAR(run.meter.Speed(), 2.0 * MiB, 0.01 * MiB);
}

TEST(SpeedMeterTest, SamplesWithoutTimePassingChangeNothing) {
  MeterRun run;
  run.Tick(MiB);
  double speed = run.meter.Speed();
  run.meter.Sample(run.now, run.total + 10 * MiB);
  run.meter.Sample(run.now - 1s, run.total + 20 * MiB);
  EXPECT_EQ(run.meter.Speed(), speed);
}

TEST(SpeedMeterTest, RemainingTimeIsCappedForHugeRemainders) {
  MeterRun run;
  run.Tick(1);  // 2 bytes per second
  struct Case {
    int64_t left;
    int64_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {-5, 0},
      {2, 1'000'000'000},
      {std::numeric_limits<int64_t>::max(), SpeedMeter::kMaxRemaining},
      {SpeedMeter::kMaxRemaining, SpeedMeter::kMaxRemaining},
  };
  for (const Case& c : cases) EXPECT_EQ(run.meter.Remaining(c.left), c.expected) << c.left;
}

}  // namespace
}  // namespace kelto
