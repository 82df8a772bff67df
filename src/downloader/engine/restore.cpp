// Tasks that come back after a restart: the unfinished downloads of a folder
// (from their sidecars), the downloads a list kept (completed, failed or
// unfinished, in any folder), and a list forgetting one of them.

#include <algorithm>
#include <unordered_set>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "downloader/engine/engine_core.h"
#include "downloader/run/digest.h"
#include "platform/files.h"

namespace kelto {

namespace {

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

EngineCore::TaskRef EngineCore::taskFromProgress(Progress record) {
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
  task->progress = std::make_shared<Progress>(std::move(record));
  return task;
}

std::vector<TaskSnapshot> EngineCore::LoadUnfinished(const std::string& dir) {
  std::vector<TaskSnapshot> restored;
  Result<std::vector<Progress>> found = ScanProgress(dir);
  if (!found.ok()) return restored;

  for (Progress& record : *found) {
    const std::string filePath = record.FilePath;
    TaskRef task = taskFromProgress(std::move(record));
    if (!task) {
      removeSidecarOf(filePath);
      continue;
    }
    numberTask(*task);
    bool registered = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      bool duplicate = false;
      for (const TaskRef& other : order_) duplicate = duplicate || other->url == task->url;
      if (!duplicate) {
        tasks_[task->id] = task;
        order_.push_back(task);
        registered = true;
      }
    }
    if (registered) restored.push_back(task->snapshot());
  }
  return restored;
}

// An unfinished download continues from its sidecar only when the sidecar
// describes this very file and link, and the data file is there.
EngineCore::TaskRef EngineCore::taskFromSidecarOf(const RestoreRequest& r) {
  if (r.filePath.empty()) return nullptr;
  Result<Progress> saved = LoadProgressFile(ProgressPath(r.filePath));
  if (!saved || saved->URL != r.url || CleanPath(saved->FilePath) != CleanPath(r.filePath)) return nullptr;
  Result<platform::FileInfo> data = platform::StatPath(r.filePath);
  if (!data || data->isFolder) return nullptr;
  saved->FilePath = r.filePath;
  TaskRef task = taskFromProgress(std::move(*saved));
  if (!task) return nullptr;
  if (!r.fileName.empty()) task->fileName = r.fileName;
  // The remaining time at the speed it last had, rather than the nominal one.
  if (r.lastSpeed > 0 && task->fileSize > 0) {
    task->estimate = SpeedMeter::RemainingAt(task->fileSize - task->plan->Downloaded(), r.lastSpeed);
  }
  return task;
}

EngineCore::TaskRef EngineCore::restoredTask(const RestoreRequest& r) {
  if (r.status == StatusCompleted) return completedTask(r);
  if (r.status == StatusPending || r.status == StatusProbing) return unpreparedTask(r);

  TaskRef task = taskFromSidecarOf(r);
  if (r.status == StatusFailed) {
    // Without its sidecar a failed download starts again from a probe.
    if (!task) task = unpreparedTask(r);
    task->status = StatusFailed;
    task->err = Error(r.error.empty() ? "未知错误" : r.error);
    task->startOverDue = r.startOver && !task->filePath.empty();
    return task;
  }
  if (!task) {
    task = unpreparedTask(r);
    task->status = StatusFailed;
    task->err = Errorf("无法从中断处继续：已下载的部分或其进度文件不存在（%s）", r.filePath.empty() ? r.fileName : r.filePath);
  }
  return task;
}

std::vector<Result<TaskSnapshot>> EngineCore::Restore(const std::vector<RestoreRequest>& requests) {
  // Sidecars are read before the registry is locked.
  std::vector<TaskRef> built;
  built.reserve(requests.size());
  for (const RestoreRequest& r : requests) built.push_back(restoredTask(r));

  std::vector<bool> registered(built.size(), false);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A set of the links, so that a list of thousands registers in one pass.
    std::unordered_set<std::string> links;
    for (const TaskRef& task : order_) links.insert(task->url);
    for (size_t i = 0; i < built.size(); ++i) {
      if (!links.insert(built[i]->url).second) continue;
      numberTask(*built[i]);
      tasks_[built[i]->id] = built[i];
      order_.push_back(built[i]);
      registered[i] = true;
    }
  }
  std::vector<Result<TaskSnapshot>> results;
  results.reserve(built.size());
  for (size_t i = 0; i < built.size(); ++i) {
    if (registered[i]) {
      results.emplace_back(built[i]->snapshot());
    } else {
      results.emplace_back(Error("该链接已经在任务列表中"));
    }
  }
  return results;
}

bool EngineCore::Forget(const std::string& id) {
  TaskRef task = get(id);
  if (!task) return false;
  // A run still ending (after a pause) holds runMu; it would touch the
  // files once more, so the task is not forgotten under its feet.
  std::unique_lock<std::mutex> runLock(task->runMu, std::try_to_lock);
  if (!runLock.owns_lock()) return false;
  std::string filePath;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (!atRest(*task)) return false;
    // Every thread that still holds the task leaves it alone from now on.
    task->status = StatusCanceled;
    task->stopReason = stopCancel;
    filePath = task->filePath;
  }
  if (!filePath.empty()) {
    // Saves that captured the task before it was forgotten wait for this
    // and then write nothing.
    std::lock_guard<std::mutex> saving(task->saveMu);
    removeSidecarOf(filePath);
  }
  std::lock_guard<std::mutex> lock(mu_);
  tasks_.erase(task->id);
  std::erase(order_, task);
  return true;
}

}  // namespace kelto
