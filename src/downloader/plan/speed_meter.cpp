#include "downloader/plan/speed_meter.h"

namespace kelto {

namespace {
double seconds(SpeedMeter::Clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

void SpeedMeter::Reset(Clock::time_point now, int64_t total) {
  points_ = {Point{now, total}};
  progressFrom_ = Point{now, total};
  lastProgress_ = now;
  speed_ = 0;
  started_ = true;
}

void SpeedMeter::Sample(Clock::time_point now, int64_t total) {
  if (!started_ || total < points_.back().total) {
    // Counters that went back belong to a range fetched again from its start:
    // measure from here.
    Reset(now, total);
    return;
  }
  const Point last = points_.back();
  if (now <= last.at) return;
  if (total > last.total) {
    lastProgress_ = now;
    progressFrom_ = last;
  }
  points_.push_back(Point{now, total});
  while (points_.size() > 2 && points_[1].at <= now - kWindow) points_.pop_front();

  // Over the window (since the start during the first 2 s); a window
  // without bytes reaches back to the last bytes.
  Point from = points_.front();
  if (total == from.total) from = progressFrom_;
  const double rate = total > from.total ? static_cast<double>(total - from.total) / seconds(now - from.at) : 0;
  speed_ = now - lastProgress_ >= kStalled ? 0 : rate;
}

int64_t SpeedMeter::RemainingAt(int64_t bytesLeft, double speed) {
  if (!(speed > 0) || bytesLeft <= 0) return 0;
  const double nanos = static_cast<double>(bytesLeft) / speed * 1e9;
  // Compared as doubles, so a remainder too large for int64 never converts.
  if (!(nanos < static_cast<double>(kMaxRemaining))) return kMaxRemaining;
  return static_cast<int64_t>(nanos);
}

}  // namespace kelto
