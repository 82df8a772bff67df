#pragma once

// How a download deals with failing and silent connections; the engine's
// defaults are the real ones, tests shorten them.

#include <chrono>

namespace kelto {

struct RetryOptions {
  using Duration = std::chrono::steady_clock::duration;
  // A request that receives no byte for this long is ended and its range
  // retried.
  Duration stallTimeout = std::chrono::seconds(15);
  // Wait before the first retry of a range that made no progress; it doubles
  // with every further failure in a row, up to retryMax, and varies by ±50 %
  // so that connections do not come back all at once.
  Duration retryBase = std::chrono::seconds(1);
  Duration retryMax = std::chrono::seconds(16);
  // Failures of one range in a row without a byte of progress that fail the
  // task.
  int maxFailures = 5;
  // Time a probe's requests have, counted from the first one going out.
  Duration probeTimeout = std::chrono::seconds(30);
  // A download that loses its server (every connection reset, refused or
  // silent) waits for it this long from the first failure before it fails:
  // one connection looks for the server, its tries further apart each time
  // up to outageRetryMax, while the others rest. Zero: an outage is not
  // waited out, and each range fails after maxFailures as any failure does.
  Duration outagePatience = std::chrono::minutes(10);
  Duration outageRetryMax = std::chrono::seconds(30);
};

// The longest Retry-After honoured; a server asking for more gets this.
inline constexpr std::chrono::seconds kMaxRetryAfter{60};

}  // namespace kelto
