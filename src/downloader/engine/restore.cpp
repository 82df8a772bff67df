#include "downloader/engine/restore.h"

#include <algorithm>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "downloader/engine/engine_core.h"
#include "downloader/run/prepare.h"
#include "platform/files.h"

namespace kelto {

void removeSidecarOf(const std::string& filePath) {
  Progress sidecar;
  sidecar.FilePath = filePath;
  sidecar.Remove();
}

bool atRest(const Task& task) {
  switch (task.status) {
    case StatusPending:
      return !task.probing;
    case StatusPaused:
    case StatusFailed:
    case StatusCompleted:
      return true;
    default:
      return false;
  }
}

namespace {

// Registered again but never prepared: starting it probes the link afresh.
std::shared_ptr<Task> unpreparedTask(const RestoreRequest& r) {
  auto task = std::make_shared<Task>();
  task->url = r.url;
  task->saveDir = TrimUnicodeSpace(r.saveDir).empty() ? "." : r.saveDir;
  task->threadsRequested = std::clamp(r.connections, 1, kMaxConnections);
  task->fileName = r.fileName;
  task->elapsed = std::max<int64_t>(r.duration, 0);
  task->status = StatusPending;
  return task;
}

std::shared_ptr<Task> completedTask(const RestoreRequest& r) {
  auto task = std::make_shared<Task>();
  task->url = r.url;
  task->saveDir = TrimUnicodeSpace(r.saveDir).empty() ? DirName(r.filePath) : r.saveDir;
  task->threadsRequested = task->threads = std::clamp(r.connections, 1, kMaxConnections);
  task->fileName = r.fileName.empty() ? BaseName(r.filePath) : r.fileName;
  task->filePath = r.filePath;
  task->fileSize = r.fileSize;
  // One whole range, so that the task counts every byte as downloaded.
  if (r.fileSize > 0) {
    task->plan = std::make_shared<RangePlan>(ChunkPlan{std::make_shared<chunk>(0, r.fileSize - 1, r.fileSize)});
  }
  task->digest = r.digest;
  // A digest without the header that advertised it is the user's own.
  if (r.expected.givenByUser()) {
    task->given = r.expected;
  } else {
    task->advertised = r.expected;
  }
  task->elapsed = std::max<int64_t>(r.duration, 0);
  task->status = StatusCompleted;
  return task;
}

}  // namespace

std::shared_ptr<Task> taskFromProgress(Progress record) {
  ChunkPlan ranges = chunksFromProgress(record.Chunks);
  if (ranges.empty() || !chunksValid(ranges, record.FileSize)) return nullptr;
  if (!record.SupportsRange) {
    for (const auto& c : ranges) c->resetDownloaded(0);
  }
  // The sidecar's "threads" is the number of connections; sidecars of
  // builds that gave each range its own connection hold the range count
  // there, which was the same number.
  int connections = std::clamp(record.Threads > 0 ? record.Threads : static_cast<int>(ranges.size()), 1, maxChunks);
  connections = threadsForSize(record.FileSize, connections, record.SupportsRange);

  auto task = std::make_shared<Task>();
  task->url = record.URL;
  task->saveDir = DirName(record.FilePath);
  task->threadsRequested = connections;
  task->threads = connections;
  task->fileName = record.FileName.empty() ? BaseName(record.FilePath) : record.FileName;
  task->filePath = record.FilePath;
  task->fileSize = record.FileSize;
  task->supportsRange = record.SupportsRange;
  task->plan = std::make_shared<RangePlan>(std::move(ranges));
  task->status = StatusPaused;
  task->estimate = estimateDuration(record.FileSize, task->plan->Downloaded(), connections);
  task->elapsed = secondsToNanos(record.ElapsedSeconds);
  // Kept from the probe of the first run, so that a resumed file is still
  // checked against it.
  task->advertised = advertisedDigestOf(record);
  // The version the held bytes are from: every request of the resumed
  // download asks the server to vouch for it.
  task->etag = record.ETag;
  task->lastModified = record.LastModified;
  task->lastModifiedStrong = record.LastModifiedStrong;
  task->progress = std::make_shared<Progress>(std::move(record));
  return task;
}

namespace {

// An unfinished download continues from its sidecar only when the sidecar
// describes this very file and link, and the data file is there.
std::shared_ptr<Task> taskFromSidecarOf(const RestoreRequest& r) {
  if (r.filePath.empty()) return nullptr;
  Result<Progress> saved = LoadProgressFile(ProgressPath(r.filePath));
  if (!saved || saved->URL != r.url || CleanPath(saved->FilePath) != CleanPath(r.filePath)) return nullptr;
  Result<platform::FileInfo> data = platform::StatPath(r.filePath);
  if (!data || data->isFolder) return nullptr;
  saved->FilePath = r.filePath;
  std::shared_ptr<Task> task = taskFromProgress(std::move(*saved));
  if (!task) return nullptr;
  if (!r.fileName.empty()) task->fileName = r.fileName;
  // The remaining time at the speed it last had, rather than the nominal one.
  if (r.lastSpeed > 0 && task->fileSize > 0) {
    task->estimate = SpeedMeter::RemainingAt(task->fileSize - task->plan->Downloaded(), r.lastSpeed);
  }
  return task;
}

std::shared_ptr<Task> restoredTaskWithoutSession(const RestoreRequest& r) {
  if (r.status == StatusCompleted) return completedTask(r);
  if (r.status == StatusPending || r.status == StatusProbing) return unpreparedTask(r);

  std::shared_ptr<Task> task = taskFromSidecarOf(r);
  if (r.status == StatusFailed) {
    // Without its sidecar a failed download starts again from a probe.
    if (!task) task = unpreparedTask(r);
    task->status = StatusFailed;
    task->err = Error(r.error.empty() ? "未知错误" : r.error);
    task->startOverDue = r.startOver && !task->filePath.empty();
    return task;
  }
  if (!task && r.duration <= 0 && !platform::StatPath(r.filePath).ok()) {
    // Paused before it ever downloaded (while it probed): nothing was lost,
    // and a start probes again.
    return unpreparedTask(r);
  }
  if (!task) {
    task = unpreparedTask(r);
    task->status = StatusFailed;
    task->err = Errorf("无法从中断处继续：已下载的部分或其进度文件不存在（%s）", r.filePath.empty() ? r.fileName : r.filePath);
  }
  return task;
}

}  // namespace

std::shared_ptr<Task> restoredTask(const RestoreRequest& r) {
  std::shared_ptr<Task> task = restoredTaskWithoutSession(r);
  // The sidecar never holds the session: the list gives it back.
  task->session = r.session;
  return task;
}

}  // namespace kelto
