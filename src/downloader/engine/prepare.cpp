// Preparation of a task from a probe, and the progress sidecar written from a
// task's live state.

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "downloader/engine/engine_core.h"
#include "downloader/run/file_version.h"
#include "downloader/run/naming.h"
#include "downloader/run/probe.h"
#include "downloader/run/sidecar_save.h"
#include "net/url.h"
#include "net/url_text.h"
#include "platform/files.h"

namespace kelto {

namespace {
// Assumed for a task that has no measured speed yet; estimateDuration multiplies it by the number
// of connections.
constexpr double kNominalRatePerConnection = 1572864.0;  // bytes per second
constexpr double kLargestEstimate = 356400.0;            // seconds (99 h)
constexpr int64_t kSecond = 1000000000;

int64_t sumCounters(const ChunkPlan& plan) {
  int64_t sum = 0;
  for (const auto& c : plan) sum += c->downloaded.load();
  return sum;
}
}  // namespace

// Negative input becomes 0, and anything above 9223372036 seconds is cut to that, since the
// product would otherwise overflow int64_t.
int64_t secondsToNanos(int64_t seconds) {
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / kSecond;
  return std::clamp<int64_t>(seconds, 0, kMaxSeconds) * kSecond;
}

// Returns nanoseconds. With 157286400 bytes left and 4 connections the rate is 6291456 bytes per
// second, which gives 25 s, or 25000000000.
int64_t estimateDuration(int64_t size, int64_t downloaded, int connections) {
  int64_t remaining = size - downloaded;
  // An undetermined size of -1 makes the remainder negative, so it yields 0 as a finished file
  // does; the second test keeps the division from dividing by zero.
  if (remaining <= 0 || connections <= 0) return 0;
  double seconds = static_cast<double>(remaining) / (kNominalRatePerConnection * connections);
  // Capping before the conversion also keeps the nanosecond value well inside int64_t.
  seconds = std::min(seconds, kLargestEstimate);
  return static_cast<int64_t>(seconds * 1e9);
}

void EngineCore::startProbe(const TaskRef& task) {
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->status == StatusCanceled) return;
    task->status = StatusProbing;
    task->err.reset();
    task->probing = true;
    task->speed = 0;
    task->eta = 0;
    emitLocked(*task);
  }
  // The lambda holds its own reference, so the task outlives its removal from the registry while
  // the probe runs. destroy joins the thread, which keeps `this` valid.
  spawn([this, task] { probeAndPrepare(task); });
}

// Locks each other task in turn, so callers must hold neither a task's mutex nor mu_. The answer
// stays true only while pathsMu_ is held, because another probe could publish the same path right
// after.
bool EngineCore::pathUsedByTask(const std::string& path, const Task* self) {
  for (const TaskRef& other : copyOrder()) {
    if (other.get() == self) continue;
    std::lock_guard<std::mutex> lock(other->mu);
    if (other->status != StatusCanceled && other->filePath == path) return true;
  }
  return false;
}

// Runs on a probe thread. The request is made with no lock held, so a cancel can land meanwhile;
// the status is therefore checked once after the probe and again before the results are published.
void EngineCore::probeAndPrepare(const TaskRef& task) {
  // The probe's own deadline; destroying the engine ends it early.
  CancelToken probeToken = CancelToken::WithTimeout(kProbeTimeout);
  CancelToken::Callback onDestroy = destroying_.OnCancel([probeToken] { probeToken.Cancel(); });
  Result<probeResult> probed = probeHTTP(probeToken, client_, task->url);

  std::string saveDir;
  int threadsRequested;
  {
    std::unique_lock<std::mutex> lock(task->mu);
    if (task->status == StatusCanceled) {
      task->probing = false;
      return;
    }
    if (!probed.ok()) {
      task->probing = false;
      task->status = StatusFailed;
      task->err = probed.error();
      // A failed probe ends the wait for a slot: without these two steps the task would keep its
      // place in line and a later probe would start it unasked.
      task->autoStart = false;
      queue_.Leave(task->number);
      emitLocked(*task);
      lock.unlock();
      Logf("探测失败 %s: %v", RedactUrl(task->url), probed.error());
      return;
    }
    saveDir = task->saveDir;
    threadsRequested = task->threadsRequested;
  }
  const probeResult& probe = *probed;

  std::string name = sanitizeFileName(probe.FileName);
  if (name.empty()) name = sanitizeFileName(fileNameFromURL(task->url));
  if (name.empty()) name = std::string(kFallbackFileName);

  // Choosing the path and publishing it happen under one lock across all
  // tasks, so that two probes finishing together never pick the same file.
  std::unique_lock<std::mutex> pathLock(pathsMu_);

  // An earlier, interrupted attempt at the same link may be continued.
  std::string candidate = JoinPath(saveDir, name);
  // Stays empty unless the saved attempt passes every test below; from then on it decides both the
  // path and the plan.
  std::optional<Progress> resumable;
  if (Result<Progress> saved = LoadProgressFile(ProgressPath(candidate)); saved.ok()) {
    Result<platform::FileInfo> data = platform::StatPath(candidate);
    // The bytes held are continued only when they are of the version the
    // server has now: the same size, validators and advertised digest.
    const FileVersion held{saved->FileSize, saved->ETag, saved->LastModified};
    const FileVersion now{probe.Size, probe.ETag, probe.LastModified};
    bool sameDigest = !digestsDisagree(advertisedDigestOf(*saved), probe.Digest);
    // The sidecar alone is not enough: the data file must exist and hold bytes, and no other task
    // may be writing to it. An undetermined probe size passes the size test here and leaves the
    // decision to the other tests.
    bool usable = saved->URL == task->url && probe.SupportsRange && saved->SupportsRange &&
                  (probe.Size <= 0 || probe.Size == saved->FileSize) && !versionChange(held, now) && sameDigest &&
                  data.ok() && !data->isFolder && data->size > 0 && !saved->Chunks.empty() &&
                  !pathUsedByTask(candidate, task.get());
    if (usable) {
      resumable = std::move(*saved);
    } else if (!pathUsedByTask(candidate, task.get())) {
      // The sidecar can't be continued and belongs to no other registered task, so it is deleted.
      // Remove works from FilePath, which is set to the candidate because the recorded path may
      // differ, for instance after the folder was moved.
      Progress stale = std::move(*saved);
      stale.FilePath = candidate;
      stale.Remove();
    }
  }

  std::string filePath = resumable ? candidate
                                   : uniqueFilePath(saveDir, name, [&](const std::string& path) {
                                       // Paths of registered tasks count as taken even when their
                                       // files have not been created on disk yet.
                                       return pathUsedByTask(path, task.get());
                                     });

  ChunkPlan plan;
  int64_t elapsedSeconds = 0;
  if (resumable) {
    plan = chunksFromProgress(resumable->Chunks);
    // Saved ranges that don't fit the probed size are dropped for a fresh plan, and the saved time
    // is then not taken over either. The path chosen above stays the same.
    if (chunksValid(plan, probe.Size)) {
      elapsedSeconds = resumable->ElapsedSeconds;
    } else {
      plan.clear();
    }
  }
  if (plan.empty()) plan = buildChunks(probe.Size);
  // Summed now because the plan is moved into the task below.
  int64_t downloaded = sumCounters(plan);
  const int connections = threadsForSize(probe.Size, threadsRequested, probe.SupportsRange);

  auto progress = std::make_shared<Progress>();
  progress->Version = 1;
  progress->URL = task->url;
  progress->FileName = name;
  progress->FilePath = filePath;
  progress->FileSize = probe.Size;
  progress->SupportsRange = probe.SupportsRange;
  progress->Threads = connections;

  bool autoStart;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    // Nothing has been published yet, so the chosen path is simply given up; pathLock is released
    // on return.
    if (task->status == StatusCanceled) return;
    task->fileName = name;
    task->filePath = filePath;
    task->fileSize = probe.Size;
    task->supportsRange = probe.SupportsRange;
    task->advertised = probe.Digest;
    task->etag = probe.ETag;
    task->lastModified = probe.LastModified;
    task->threads = connections;
    task->plan = std::make_shared<RangePlan>(std::move(plan));
    task->progress = progress;
    // Without saved time the task keeps what it already has, such as the duration an unprepared
    // task was restored with.
    if (elapsedSeconds > 0) task->elapsed = secondsToNanos(elapsedSeconds);
    task->status = StatusPending;
    task->err.reset();
    // Cleared in the same locked section that sets StatusPending, since atRest counts a pending
    // task as resting only when it is not probing.
    task->probing = false;
    task->estimate = estimateDuration(probe.Size, downloaded, connections);
    // Taken and cleared together, so one request starts the task once; the local copy lets Start
    // run after both locks are released.
    autoStart = task->autoStart;
    task->autoStart = false;
    emitLocked(*task);
  }
  pathLock.unlock();
  Logf("探测完成 %s：文件=%s 大小=%d Range=%v 分片=%d", RedactUrl(task->url), name, probe.Size,
       probe.SupportsRange, connections);
  if (autoStart) Start(task->id);
}

// Does nothing when there is nothing to capture. A failed write is only logged, so finalizePaused
// and failTask still bring the task to rest; both call this without holding the task's mutex.
void EngineCore::saveProgress(Task& task) {
  std::optional<SidecarCapture> capture = captureSidecar(task);
  if (!capture) return;
  if (Result<void> saved = writeSidecar(task, *capture); !saved.ok()) {
    Logf("保存进度失败 %s: %v", ProgressPath(capture->record.FilePath), saved.error());
  }
}

}  // namespace kelto
