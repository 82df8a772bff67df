#pragma once

// A self-contained copy of one task's state: the only thing the engine hands to
// its callers. Holds no reference to the task, so it may be kept, copied and
// read on any thread.
//
// Units: byte counts are signed 64-bit (-1 for an undetermined size); durations
// are signed 64-bit counts of nanoseconds; speeds are bytes per second.

#include <cstdint>
#include <string>

#include "base/digest_algorithm.h"
#include "downloader/task/status.h"
#include "net/expected_digest.h"

namespace kelto {

struct TaskSnapshot {
  std::string ID;
  std::string URL;
  std::string FileName;  // display name, not the numbered variant of FilePath
  std::string FilePath;  // empty until the first successful probe
  int64_t FileSize = 0;
  bool SupportsRange = false;
  int Threads = 0;  // connections the download uses
  kelto::Status Status = StatusPending;
  int64_t Downloaded = 0;
  double Speed = 0;      // bytes per second over the last tick
  int64_t ETA = 0;       // nanoseconds; 0 when undetermined
  int64_t Estimate = 0;  // nanoseconds, at the nominal per-connection rate
  int64_t Duration = 0;  // nanoseconds of active download time
  // The digest verification computes (lower-case hex; empty until it ran),
  // the one the file must have (empty if none) and their algorithm: the
  // expected digest's, else MD5.
  kelto::DigestAlgorithm DigestAlgorithm = kelto::DigestAlgorithm::MD5;
  std::string Digest;
  std::string ExpectedDigest;
  // The header that advertised ExpectedDigest; empty when the user gave it.
  // A completed download whose ExpectedDigest is not its Digest had an ETag
  // taken for its MD5 that was none (ExpectedDigest is empty when the task
  // was restored so): nothing was checked.
  std::string ChecksumFrom;
  // Digest and ExpectedDigest again when they are MD5 digests, else empty.
  std::string MD5;
  std::string ExpectedMD5;
  std::string Error;        // message of the last failure, empty if none
  // The held bytes failed their check: the next start begins again from
  // byte 0 (a list keeps this across restarts).
  bool StartsOver = false;
  // The download carries a login (cookies, Authorization); the secrets
  // themselves never leave the engine in a snapshot.
  bool HasLogin = false;
  // Since the task was added or restored: requests tried again after a
  // failure, ranges split so that an idle connection shares the rest, and
  // connections given up because the server took no more.
  int Retries = 0;
  int Splits = 0;
  int RetiredConnections = 0;
  // While a download waits out a lost server: nanoseconds since the server
  // was lost, and until the next try; both 0 when it is not waiting.
  int64_t OutageFor = 0;
  int64_t OutageRetryIn = 0;
  // Paused, and its progress is still being saved (the connections are
  // ending and the data file is being flushed).
  bool Pausing = false;
  // While a download's requests fail and are tried again with no byte come
  // since: the last failure's cause, in words ("连接被拒绝"); empty otherwise.
  std::string RetryCause;
  bool Removed = false;     // true only in the announcement of the task's removal
};

// The download's digest was checked against the one it had to have, and matched.
inline bool DigestVerified(const TaskSnapshot& s) { return !s.Digest.empty() && s.Digest == s.ExpectedDigest; }

// The download completed though the server's ETag, taken for its MD5, is
// another value: no check was possible.
inline bool ETagIsNotTheDigest(const TaskSnapshot& s) {
  return s.Status == StatusCompleted && !s.Digest.empty() && s.ChecksumFrom == ExpectedDigest::kETagSource &&
         !DigestVerified(s);
}

}  // namespace kelto
