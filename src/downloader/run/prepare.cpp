#include "downloader/run/prepare.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "downloader/run/file_version.h"
#include "downloader/run/naming.h"
#include "net/url.h"
#include "net/url_text.h"

namespace kelto {

namespace {

using TaskRef = std::shared_ptr<Task>;

constexpr double kNominalRatePerConnection = 1572864.0;  // bytes per second
constexpr double kLargestEstimate = 356400.0;            // seconds (99 h)
constexpr int64_t kSecond = 1000000000;

int64_t sumCounters(const ChunkPlan& plan) {
  int64_t sum = 0;
  for (const auto& c : plan) sum += c->downloaded.load();
  return sum;
}

// The probe, with its turn at the server, within its own deadline from its
// first request going out; the engine going away ends it early. The turn is
// given back when the probe ends.
Result<probeResult> probeWithDeadline(const Preparation& prep, const std::string& url,
                                      const RequestSession& session, std::optional<ProbeGate::Turn> turn) {
  if (!turn) return prep.engineEnding.Err();
  CancelToken probeToken;
  CancelToken::Callback onEnding = prep.engineEnding.OnCancel([probeToken] { probeToken.Cancel(); });
  return probeHTTP(probeToken, prep.ctx.client, url, session, prep.ctx.retry.probeTimeout);
}

// What the user asked of the task, read under its lock.
struct Wanted {
  std::string saveDir;
  int threadsRequested = 1;
};

// Takes the probe's result into the task: nothing more to do when the task
// was canceled meanwhile or the probe failed (the task then fails with the
// probe's error and leaves the line).
std::optional<Wanted> takeProbeResult(const RunContext& ctx, Task& task, const Result<probeResult>& probed) {
  std::unique_lock<std::mutex> lock(task.mu);
  if (task.status == StatusCanceled) {
    task.probing = false;
    return std::nullopt;
  }
  if (probed.ok()) return Wanted{task.saveDir, task.threadsRequested};
  task.probing = false;
  task.heldByPause = false;
  task.status = StatusFailed;
  task.err = probed.error();
  task.autoStart = false;
  ctx.queue.Leave(task.number);
  ctx.publishLocked(task);
  lock.unlock();
  Logf("探测失败 %s: %v", RedactUrl(task.url), probed.error());
  return std::nullopt;
}

// The name the user or the browser chose, else the server's, else the
// link's, else the fallback name.
std::string fileNameFor(const probeResult& probe, const std::string& url, const std::string& chosen) {
  std::string name = sanitizeFileName(chosen);
  if (name.empty()) name = sanitizeFileName(probe.FileName);
  if (name.empty()) name = sanitizeFileName(fileNameFromURL(url));
  if (name.empty()) name = std::string(kFallbackFileName);
  return name;
}

// What an earlier, interrupted attempt at `path` leaves to this task.
struct HeldAt {
  std::optional<Progress> resumable;  // the same file of the same link: continue it
  bool startOverHere = false;         // the same link, but its bytes cannot be continued
};

// An attempt at another link that holds bytes, or one another task writes,
// is never touched: this task then takes a numbered name. One at the same
// link that cannot be continued (the file changed, ranges stopped) is
// dropped, sidecar and bytes, so that no partial file is left without the
// sidecar that says what it is, and this task starts over under the same name.
HeldAt heldAt(const Preparation& prep, const Task& task, const std::string& path, const probeResult& probe) {
  Result<Progress> saved = LoadProgressFile(ProgressPath(path));
  if (!saved.ok() || prep.pathTaken(path, &task)) return {};
  const Result<platform::FileInfo> data = platform::StatPath(path);
  Progress stale = std::move(*saved);
  stale.FilePath = path;
  if (stale.URL != task.url) {
    // Another link's progress stays while it has bytes; a sidecar whose data
    // file is gone can never be continued, and is cleared away.
    if (!data.ok()) stale.Remove();
    return {};
  }
  if (canContinue(stale, task.url, probe, data)) return {std::move(stale), false};
  if (data.ok() && data->isFolder) return {};
  stale.Remove();
  (void)platform::RemovePath(path);
  Logf("已下载的部分无法续传，从头下载到原文件 %s", path);
  return {std::nullopt, true};
}

struct Planned {
  ChunkPlan plan;
  int64_t elapsedSeconds = 0;
  int connections = 1;
};

// The ranges to download: those of the sidecar continued when they fit the
// file, else a fresh plan.
Planned planFor(const std::optional<Progress>& resumable, const probeResult& probe, int threadsRequested) {
  Planned p;
  if (resumable) {
    p.plan = chunksFromProgress(resumable->Chunks);
    if (chunksValid(p.plan, probe.Size)) {
      p.elapsedSeconds = resumable->ElapsedSeconds;
    } else {
      p.plan.clear();
    }
  }
  if (p.plan.empty()) p.plan = buildChunks(probe.Size);
  p.connections = threadsForSize(probe.Size, threadsRequested, probe.SupportsRange);
  return p;
}

std::shared_ptr<Progress> sidecarTemplate(const std::string& url, const std::string& name,
                                          const std::string& filePath, const probeResult& probe, int connections) {
  auto progress = std::make_shared<Progress>();
  progress->Version = 1;
  progress->URL = url;
  progress->FileName = name;
  progress->FilePath = filePath;
  progress->FileSize = probe.Size;
  progress->SupportsRange = probe.SupportsRange;
  progress->Threads = connections;
  return progress;
}

// Makes the task ready to start and publishes it; whether a start was asked
// for meanwhile, or nothing when the task was canceled.
std::optional<bool> publishPrepared(const RunContext& ctx, Task& task, const std::string& name,
                                    const std::string& filePath, const probeResult& probe, Planned planned) {
  const int64_t downloaded = sumCounters(planned.plan);
  std::lock_guard<std::mutex> lock(task.mu);
  if (task.status == StatusCanceled) return std::nullopt;
  task.fileName = name;
  task.filePath = filePath;
  task.fileSize = probe.Size;
  task.supportsRange = probe.SupportsRange;
  task.advertised = probe.Digest;
  task.etag = probe.ETag;
  task.lastModified = probe.LastModified;
  task.lastModifiedStrong = probe.LastModifiedStrong;
  task.location = probe.Location;
  task.threads = planned.connections;
  task.plan = std::make_shared<RangePlan>(std::move(planned.plan));
  task.progress = sidecarTemplate(task.url, name, filePath, probe, planned.connections);
  if (planned.elapsedSeconds > 0) task.elapsed = secondsToNanos(planned.elapsedSeconds);
  // A task paused while it probed stays paused.
  task.status = task.heldByPause ? StatusPaused : StatusPending;
  task.heldByPause = false;
  task.err.reset();
  task.probing = false;
  task.estimate = estimateDuration(probe.Size, downloaded, planned.connections);
  bool autoStart = task.autoStart;
  task.autoStart = false;
  ctx.publishLocked(task);
  return autoStart;
}

}  // namespace

int64_t secondsToNanos(int64_t seconds) {
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / kSecond;
  return std::clamp<int64_t>(seconds, 0, kMaxSeconds) * kSecond;
}

int64_t estimateDuration(int64_t size, int64_t downloaded, int connections) {
  int64_t remaining = size - downloaded;
  if (remaining <= 0 || connections <= 0) return 0;
  double seconds = static_cast<double>(remaining) / (kNominalRatePerConnection * connections);
  seconds = std::min(seconds, kLargestEstimate);
  return static_cast<int64_t>(seconds * 1e9);
}

bool canContinue(const Progress& saved, const std::string& url, const probeResult& probe,
                 const Result<platform::FileInfo>& data) {
  const FileVersion held{saved.FileSize, saved.ETag, saved.LastModified};
  const FileVersion now{probe.Size, probe.ETag, probe.LastModified};
  const bool sameFile = saved.URL == url && (probe.Size <= 0 || probe.Size == saved.FileSize) &&
                        !versionChange(held, now) && !digestsDisagree(advertisedDigestOf(saved), probe.Digest);
  const bool ranged = probe.SupportsRange && saved.SupportsRange && !saved.Chunks.empty();
  const bool bytesThere = data.ok() && !data->isFolder && data->size > 0;
  return sameFile && ranged && bytesThere;
}

std::string ProbeServerOf(const std::string& url) {
  Result<URL> parsed = ParseURL(url);
  if (!parsed.ok()) return url;
  return parsed->scheme + "://" + parsed->host;
}

void probeAndPrepare(const Preparation& prep, const TaskRef& task, std::optional<ProbeGate::Turn> turn) {
  // The link, the session and the chosen name never change: read without the
  // task's mutex.
  Result<probeResult> probed = probeWithDeadline(prep, task->url, task->session, std::move(turn));
  std::optional<Wanted> wanted = takeProbeResult(prep.ctx, *task, probed);
  if (!wanted) return;
  const probeResult& probe = *probed;
  const std::string name = fileNameFor(probe, task->url, task->chosenName);

  // Choosing the path and publishing it happen under one lock across all
  // tasks, so that two probes finishing together never pick the same file.
  std::unique_lock<std::mutex> pathLock(prep.pathsMu);
  const std::string candidate = JoinPath(wanted->saveDir, name);
  HeldAt held = heldAt(prep, *task, candidate, probe);
  const std::string filePath = held.resumable || held.startOverHere
                                   ? candidate
                                   : uniqueFilePath(wanted->saveDir, name, [&](const std::string& path) {
                                       return prep.pathTaken(path, task.get());
                                     });
  Planned planned = planFor(held.resumable, probe, wanted->threadsRequested);
  const int connections = planned.connections;
  std::optional<bool> autoStart = publishPrepared(prep.ctx, *task, name, filePath, probe, std::move(planned));
  if (!autoStart) return;
  pathLock.unlock();
  Logf("探测完成 %s：文件=%s 大小=%d Range=%v 分片=%d", RedactUrl(task->url), name, probe.Size,
       probe.SupportsRange, connections);
  if (*autoStart) prep.start(task->id);
}

}  // namespace kelto
