#include "downloader/plan/speed_meter.h"

#include <cmath>

namespace kelto {

namespace {
double seconds(SpeedMeter::Clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

void SpeedMeter::Reset(Clock::time_point now, int64_t total) {
  start_ = last_ = lastProgress_ = now;
  startTotal_ = lastTotal_ = total;
  rate_ = speed_ = 0;
  started_ = true;
}

void SpeedMeter::Sample(Clock::time_point now, int64_t total) {
  if (!started_ || total < lastTotal_) {
    // Counters that went back belong to a range fetched again from its start:
    // measure from here.
    Reset(now, total);
    return;
  }
  if (now <= last_) return;
  const double dt = seconds(now - last_);
  const int64_t delta = total - lastTotal_;
  if (delta > 0) lastProgress_ = now;

  if (now - start_ < kSmoothing) {
    // Too few samples yet for an average over time: the mean since the start.
    rate_ = static_cast<double>(total - startTotal_) / seconds(now - start_);
  } else {
    // Weight of this interval for irregular sample times.
    const double alpha = 1 - std::exp(-dt / seconds(kSmoothing));
    rate_ += alpha * (static_cast<double>(delta) / dt - rate_);
  }
  last_ = now;
  lastTotal_ = total;
  speed_ = now - lastProgress_ >= kStalled ? 0 : rate_;
}

int64_t SpeedMeter::RemainingAt(int64_t bytesLeft, double speed) {
  if (!(speed > 0) || bytesLeft <= 0) return 0;
  const double nanos = static_cast<double>(bytesLeft) / speed * 1e9;
  // Compared as doubles, so a remainder too large for int64 never converts.
  if (!(nanos < static_cast<double>(kMaxRemaining))) return kMaxRemaining;
  return static_cast<int64_t>(nanos);
}

}  // namespace kelto
