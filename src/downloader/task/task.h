#pragma once

// The engine's private record of one download. Callers outside the engine see
// only TaskSnapshot copies.
//
// Locking: `mu` guards every field except the plan, which guards itself (its
// ranges' counters are atomic and the connections add to them without any
// lock), `saveMu` itself and `savesWritten`, which it guards. Hold `mu` only for a few
// field reads and writes, never across file or network work. `saveMu` is taken
// only after `mu` has been released; it serializes this task's sidecar writes.
// Methods ending in Locked expect the caller to hold `mu`.
//
// Ownership: the engine's registry holds the task; every thread that works on
// it (probe, run, workers' parent) holds a reference too, so a task removed
// from the registry lives until they end.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "downloader/plan/chunk.h"
#include "downloader/plan/segment_scheduler.h"
#include "downloader/plan/speed_meter.h"
#include "downloader/sidecar/progress.h"
#include "downloader/task/status.h"
#include "downloader/task/task_snapshot.h"
#include "net/expected_digest.h"
#include "net/session.h"

namespace kelto::platform {
class DataFile;
}  // namespace kelto::platform

namespace kelto {

// Why the current run must stop; read by the end of the run.
enum StopReason : int {
  stopNone = 0,
  stopPause = 1,
  stopCancel = 2,
};

struct Task {
  using Clock = std::chrono::steady_clock;

  std::mutex mu;
  std::string id;       // "task-N"; never changes
  int64_t number = 0;   // its N: the task's place in the order of addition
  // The link as accepted, trimmed. Changed only by the engine's UpdateLink,
  // under the registry's mutex and this one, while no probe or run is busy
  // with the task: read under either mutex, or by the task's probe or run.
  std::string url;
  // Headers and cookies sent with every request of the task (a browser's
  // session); changes only with the link (see `url`). Secrets: never logged,
  // never in a sidecar.
  RequestSession session;
  // The name the user or the browser chose; empty: the server's.
  std::string chosenName;
  std::string saveDir;  // "." when none was given
  int threadsRequested = 0;  // 1..64
  std::string fileName;  // display name, not the numbered variant
  std::string filePath;  // empty until the first successful probe
  int64_t fileSize = -1;  // bytes; -1 until probed, <= 0 when the server did not tell
  bool supportsRange = false;
  int threads = 0;  // connections the download uses; 0 until probed
  kelto::Status status = StatusPending;
  std::optional<Error> err;
  double speed = 0;      // bytes per second, smoothed (speedMeter)
  int64_t eta = 0;       // nanoseconds
  // Remaining time in nanoseconds: nominal when prepared or restored, then
  // the measured one of the last tick that had a speed.
  int64_t estimate = 0;
  FileDigest digest;          // computed by the last verification; empty before
  ExpectedDigest advertised;  // by the server: from the probe, or the sidecar of an earlier run
  ExpectedDigest given;       // by the user when adding the task; wins over `advertised`
  // Strong validators of the version the held bytes are from (FileVersion);
  // empty when the server gave none.
  std::string etag;
  std::string lastModified;
  bool lastModifiedStrong = false;  // the date may go in If-Range
  // Where the link led when it was last resolved (after its redirects), so
  // that ranges come from that one server; empty: unknown, the link is asked.
  // Not saved: a restart resolves the link again.
  std::string location;
  int64_t elapsed = 0;  // nanoseconds of active time of all finished runs
  std::optional<Clock::time_point> activeSince;  // start of the timed run, if any
  // The byte ranges; empty until probed. The pointer is replaced only when a
  // task is prepared; runs and savers work on the plan it points to.
  std::shared_ptr<RangePlan> plan = std::make_shared<RangePlan>();
  std::shared_ptr<Progress> progress;  // sidecar template; set by preparation or restore
  std::shared_ptr<platform::DataFile> file;  // the data file while a run writes to it
  std::mutex saveMu;
  uint64_t savesCaptured = 0;  // sidecar captures taken; guarded by mu
  uint64_t savesWritten = 0;   // number of the capture last written; guarded by saveMu
  // Every byte the counters claim is on the storage device, as far as a
  // sidecar without the open file may claim: false from a run's first write
  // until its end has synced the file (for good, when that sync failed).
  bool dataSynced = true;
  // Paused, but the run has not yet come to rest with its final save.
  bool pausing = false;
  std::optional<CancelToken> ctx;  // token of the current run; fresh at every start
  std::function<void()> cancel;    // fires ctx; empty before the first start
  StopReason stopReason = stopNone;
  bool autoStart = false;  // start as soon as the running probe succeeds
  // Paused while probing: the probe's end leaves the task paused.
  bool heldByPause = false;
  bool probing = false;    // a probe thread for this task is running
  // The held bytes failed verification: the next run probes again and starts
  // over from byte 0 instead of trusting them.
  bool startOverDue = false;
  ScheduleStats stats;  // counted over every run since the task was added or restored
  // While the run waits out a lost server: since when, and its next try;
  // the epoch otherwise.
  Clock::time_point outageSince{};
  Clock::time_point outageRetryAt{};
  std::string retryCause;  // TaskSnapshot.RetryCause of the current run
  bool snapshotDropped = false;  // the last snapshot found the event queue full
  SpeedMeter speedMeter;  // reset when a run enters StatusDownloading
  // Number of the current run, raised by every accepted Start. A run changes
  // the task only while it is the current one: a pause followed at once by a
  // start leaves the old run ending in the background, and it must not
  // overwrite what the new run does.
  uint64_t runGen = 0;
  // Held by a run thread for its whole life, so that a new run's workers never
  // write while the previous run's workers are still ending.
  std::mutex runMu;

  TaskSnapshot snapshot();
  TaskSnapshot snapshotLocked() const;
  // The digest the file must have: the user's, else the server's; empty when
  // neither gave one.
  const ExpectedDigest& expectedDigestLocked() const { return given.empty() ? advertised : given; }
  int64_t downloadedTotal();
  // Sum of the ranges' counters, each read atomically; connections may keep
  // adding while it is taken, so it never exceeds the bytes written.
  int64_t downloadedTotalLocked() const;

  // Active time counts only the download phase of runs.
  void beginTimingLocked();
  // Adds the running interval to `elapsed`; harmless when none runs.
  void stopTimingLocked();
  // `elapsed` plus the interval running now, in nanoseconds.
  int64_t totalDurationLocked() const;
};

}  // namespace kelto
