/*
 * Copies a task's live record into a snapshot and keeps its active-time clock. snapshot and
 * downloadedTotal take `mu` once and delegate to the Locked variants, since the mutex is not
 * recursive. Finished intervals accumulate in `elapsed`; a running one is added at each reading.
 */
#include "downloader/task/task.h"

#include <algorithm>

namespace kelto {

namespace {
int64_t nanosSince(Task::Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Task::Clock::now() - since).count();
}
}  // namespace

TaskSnapshot Task::snapshot() {
  std::lock_guard<std::mutex> lock(mu);
  return snapshotLocked();
}

TaskSnapshot Task::snapshotLocked() const {
  TaskSnapshot s;
  s.ID = id;
  s.URL = url;
  s.FileName = fileName;
  s.FilePath = filePath;
  s.FileSize = fileSize;
  s.SupportsRange = supportsRange;
  s.Threads = threads;
  s.Status = status;
  s.Downloaded = downloadedTotalLocked();
  s.Speed = speed;
  s.ETA = eta;
  s.Estimate = estimate;
  s.Duration = totalDurationLocked();
  const ExpectedDigest& expected = expectedDigestLocked();
  s.DigestAlgorithm = expected.empty() ? digest.algorithm : expected.algorithm;
  // A hash computed under another algorithm is left out: an MD5 result beside an expected SHA-256
  // gives an empty Digest.
  if (digest.algorithm == s.DigestAlgorithm) s.Digest = digest.hex;
  s.ExpectedDigest = expected.hex;
  s.ChecksumFrom = expected.source;
  if (s.DigestAlgorithm == DigestAlgorithm::MD5) {
    s.MD5 = s.Digest;
    s.ExpectedMD5 = s.ExpectedDigest;
  }
  if (err) s.Error = err->message();
  s.StartsOver = startOverDue;
  s.HasLogin = session.carriesLogin();
  s.Retries = stats.retries;
  s.Splits = stats.splits;
  s.RetiredConnections = stats.retired;
  if (status == StatusDownloading && outageSince != Clock::time_point{}) {
    const Clock::time_point now = Clock::now();
    s.OutageFor = std::chrono::duration_cast<std::chrono::nanoseconds>(now - outageSince).count();
    // A retry time already past counts as now, giving 0 instead of a negative wait.
    s.OutageRetryIn = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(outageRetryAt, now) - now).count();
  }
  s.Pausing = pausing && status == StatusPaused;
  if (status == StatusDownloading) s.RetryCause = retryCause;
  s.Removed = false;
  return s;
}

int64_t Task::downloadedTotal() {
  std::lock_guard<std::mutex> lock(mu);
  return downloadedTotalLocked();
}

int64_t Task::downloadedTotalLocked() const {
  return plan->Downloaded();
}

// Calling this during a running interval would drop its time; stopTimingLocked must bank it first.
void Task::beginTimingLocked() { activeSince = Clock::now(); }

void Task::stopTimingLocked() {
  if (!activeSince) return;
  elapsed += nanosSince(*activeSince);
  activeSince.reset();
}

int64_t Task::totalDurationLocked() const {
  if (!activeSince) return elapsed;
  // 5 s stored and 2 s running give 7 s; `elapsed` stays unchanged, so repeated reads don't count
  // time twice.
  return elapsed + nanosSince(*activeSince);
}

}  // namespace kelto
