#pragma once

// The speed and remaining time of one download as the user sees them: the
// byte rate over the last 2 s. Bytes reach the counters in bursts (a
// connection hands over what it has buffered, a rate-limited server sends and
// pauses), so the plain rate of one 500 ms interval jumps between 0 and
// several times the real speed; 2 s hold a burst of either kind, and a change
// of speed (a new limit, a pause, a server that slows) is shown whole 2 s
// later. While the last 2 s brought nothing, the rate reaches back to the
// last bytes, falling until the download counts as stalled.
//
// Pure: its owner feeds it (time, byte total) samples; it has no clock and no
// thread of its own. Not thread-safe: the engine keeps one per task, under the
// task's mutex.

#include <chrono>
#include <cstdint>
#include <deque>

namespace kelto {

class SpeedMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // The span the rate is measured over.
  static constexpr Clock::duration kWindow = std::chrono::seconds(2);
  // With no new byte for this long the download counts as stalled: speed 0.
  static constexpr Clock::duration kStalled = std::chrono::seconds(5);
  // The longest remaining time given, 99 h, as for the nominal estimate.
  static constexpr int64_t kMaxRemaining = 356400LL * 1'000'000'000;

  // Starts a new measurement: a run starts (or resumes) at `now` with
  // `total` bytes already on disk.
  void Reset(Clock::time_point now, int64_t total);
  // The download's byte total at `now`. Samples at or before the previous
  // one are ignored.
  void Sample(Clock::time_point now, int64_t total);

  // Bytes per second; 0 before the first byte and once stalled. Never 0
  // while bytes keep arriving.
  double Speed() const { return speed_; }
  // Nanoseconds to fetch `bytesLeft` at Speed(), at most kMaxRemaining; 0
  // when there is no speed or nothing is left.
  int64_t Remaining(int64_t bytesLeft) const { return RemainingAt(bytesLeft, speed_); }
  // The same for any speed in bytes per second (a speed measured earlier).
  static int64_t RemainingAt(int64_t bytesLeft, double speed);

 private:
  struct Point {
    Clock::time_point at;
    int64_t total = 0;
  };
  // Samples from the last one at or before now - kWindow on, oldest first.
  std::deque<Point> points_;
  Point progressFrom_;                // the sample before the last one that brought bytes
  Clock::time_point lastProgress_{};  // last sample that brought bytes
  double speed_ = 0;
  bool started_ = false;
};

}  // namespace kelto
