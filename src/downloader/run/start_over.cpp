/*
 * Puts a running download back to byte 0 without ending its run. Two of the entry points probe the
 * link again and hand the result to startOver; sameVersionWithoutRanges builds such a result from
 * the task itself, with no request. startOver rewrites the task under its mutex, refreshes the
 * caller's spec from it, then saves the sidecar and empties the file, in that order.
 */
#include "downloader/run/start_over.h"

#include <algorithm>

#include "downloader/run/file_version.h"
#include "downloader/run/prepare.h"
#include "downloader/run/sidecar_save.h"

namespace kelto {

// The caller holds the task's mutex. The plan is shared, not copied, so bytes counted through the
// spec's plan show up in the task's sidecar saves.
RunSpec runSpecLocked(const Task& task) {
  RunSpec spec;
  spec.filePath = task.filePath;
  spec.url = task.url;
  spec.session = task.session;
  spec.fileSize = task.fileSize;
  spec.supportsRange = task.supportsRange;
  spec.connections = std::max(task.threads, 1);
  spec.plan = task.plan;
  spec.etag = task.etag;
  spec.lastModified = task.lastModified;
  spec.lastModifiedStrong = task.lastModifiedStrong;
  spec.location = task.location;
  spec.stats = task.stats;
  spec.hashAlgorithm = task.expectedDigestLocked().algorithm;
  return spec;
}

namespace {

// A probe of `url` bound to the run's `token` and to the probe time limit.
Result<probeResult> reprobe(HttpClient& client, const RunSpec& spec, const CancelToken& token) {
  CancelToken probeToken = CancelToken::WithTimeout(kProbeTimeout);
  // Kept in a local so that stopping the run cancels the probe for as long as it is under way.
  CancelToken::Callback onStop = token.OnCancel([probeToken] { probeToken.Cancel(); });
  return probeHTTP(probeToken, client, spec.url, spec.session);
}

}  // namespace

std::optional<Error> startOverOnNewVersion(const RunContext& ctx, const std::shared_ptr<Task>& task, uint64_t run,
                                           RunSpec& spec, platform::DataFile& file, const Error& reason,
                                           const CancelToken& token) {
  Result<probeResult> probed = reprobe(ctx.client, spec, token);
  if (!probed.ok()) return probed.error();
  const FileVersion held{spec.fileSize, spec.etag, spec.lastModified};
  const FileVersion now{probed->Size, probed->ETag, probed->LastModified};
  // With the same version on the server, fetching again could end in the same contradiction, so
  // the task fails with the caller's reason and the held bytes stay.
  if (!versionChange(held, now)) return reason;
  return startOver(task, run, spec, file, *probed);
}

std::optional<Error> startOverOnServersVersion(const RunContext& ctx, const std::shared_ptr<Task>& task,
                                               uint64_t run, RunSpec& spec, platform::DataFile& file,
                                               const CancelToken& token) {
  // No version check here: the bytes are suspect even if the server's file is unchanged.
  Result<probeResult> probed = reprobe(ctx.client, spec, token);
  if (!probed.ok()) return probed.error();
  return startOver(task, run, spec, file, *probed);
}

std::optional<Error> startOver(const std::shared_ptr<Task>& task, uint64_t run, RunSpec& spec,
                               platform::DataFile& file, const probeResult& fresh) {
  {
    std::lock_guard<std::mutex> lock(task->mu);
    // A newer run has taken over; this one is ending.
    if (task->runGen != run) return std::nullopt;
    task->fileSize = fresh.Size;
    task->supportsRange = fresh.SupportsRange;
    task->etag = fresh.ETag;
    task->lastModified = fresh.LastModified;
    task->lastModifiedStrong = fresh.LastModifiedStrong;
    // A probe that names no location leaves the earlier one in use.
    if (!fresh.Location.empty()) task->location = fresh.Location;
    task->advertised = fresh.Digest;
    task->digest = {};
    task->threads = threadsForSize(fresh.Size, task->threadsRequested, fresh.SupportsRange);
    // A new object rather than a reset one: whoever still holds the old plan cannot add its counts
    // to the new download.
    task->plan = std::make_shared<RangePlan>(buildChunks(fresh.Size));
    task->startOverDue = false;
    task->estimate = estimateDuration(fresh.Size, 0, task->threads);
    task->speedMeter.Reset(Task::Clock::now(), 0);
    spec = runSpecLocked(*task);
  }
  // The sidecar stops claiming bytes of the old version before the file
  // loses them; a kill in between leaves a sidecar that claims nothing.
  saveSidecar(*task);
  // Cutting to 0 first is what drops the old bytes: going from 100 bytes straight to 80 would keep
  // 80 stale ones. A size of 0 or below (unknown) leaves the file empty.
  if (Result<void> cut = file.SetLength(0); !cut.ok()) return cut.error();
  if (fresh.Size > 0) {
    if (Result<void> sized = file.SetLength(fresh.Size); !sized.ok()) return sized.error();
  }
  return std::nullopt;
}

probeResult sameVersionWithoutRanges(Task& task) {
  std::lock_guard<std::mutex> lock(task.mu);
  probeResult same;
  same.FileName = task.fileName;
  same.Size = task.fileSize;
  same.SupportsRange = false;
  same.Digest = task.advertised;
  same.ETag = task.etag;
  same.LastModified = task.lastModified;
  same.LastModifiedStrong = task.lastModifiedStrong;
  same.Location = task.location;
  return same;
}

}  // namespace kelto
