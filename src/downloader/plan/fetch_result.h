#pragma once

// How one request for a range ended: what a connection reports and the
// scheduler judges (another piece, a retry, a wait, or giving up).

#include <chrono>
#include <optional>

#include "base/error.h"

namespace kelto {

// How one request for a range ended.
struct FetchResult {
  enum class Outcome {
    // Written up to the range's current end, or to the end of the body of an
    // open-ended range.
    Complete,
    // The token ended: a pause, a cancel, or the run taking the connection
    // back. Bytes that arrived after that were not written.
    Stopped,
    // Worth another try from where it stopped: a transport failure (connect,
    // TLS, reset, timeout), a body cut short, 408, 429 or 5xx.
    Transient,
    // Another try would end the same way or write bytes of another file.
    Permanent,
    // The answer is of another version of the file than the bytes held
    // (`error` says how it differs): nothing of it was written.
    Changed,
    // A range in the middle of the file was answered with the whole file:
    // the server ignores ranges. Nothing of it was written.
    WholeAnswer,
  };
  Outcome outcome = Outcome::Complete;
  std::optional<Error> error;  // Transient and Permanent: the text the task shows if it fails
  // Transient: no answer came (the connection could not be made or was lost
  // before the head), or the server answered 503 or 429: signs of a server
  // that takes no more connections.
  bool refused = false;
  // The wait the server asked for (Retry-After), if any.
  std::optional<std::chrono::seconds> retryAfter;
  // Transient: the transfer itself broke (not an answer saying "not now"),
  // so the next request had better not reuse a pooled connection.
  bool broken = false;
  // Seconds from sending the request to its answer's head; -1 without one.
  double answerSeconds = -1;
};

}  // namespace kelto
