// One run of a task, from an accepted Start to its next resting state, and
// the four ways a task comes to rest.

#include "base/log.h"
#include "base/path.h"
#include "downloader/early_hash.h"
#include "downloader/engine_core.h"
#include "downloader/worker.h"
#include "net/url.h"
#include "net/url_text.h"
#include "platform/files.h"

namespace kelto {

namespace {
void removeQuietly(const std::string& path) { (void)platform::RemovePath(path); }

void removeSidecar(const std::shared_ptr<Progress>& progress, const std::string& filePath) {
  if (progress) {
    Progress copy = progress->Clone();
    copy.FilePath = filePath;
    copy.Remove();
  } else if (!filePath.empty()) {
    removeQuietly(ProgressPath(filePath));
    removeQuietly(MarkerPath(filePath));
  }
}
}  // namespace

void EngineCore::runTask(const TaskRef& task, uint64_t run) {
  // The previous run of this task, if it is still ending, finishes first.
  std::lock_guard<std::mutex> runLock(task->runMu);
  std::optional<CancelToken> token;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->runGen != run) return;
    token = task->ctx;
  }
  if (!token) return;

  Result<ConnPermit> slot = slots_.Acquire(*token);
  if (!slot.ok()) {
    finalizeStopped(task, run);
    return;
  }
  // The slot is held until the task has come to rest, on every path below.

  std::string filePath, url;
  int64_t fileSize = 0;
  bool supportsRange = false;
  ChunkPlan chunks;
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    stopped = task->runGen != run || task->stopReason != stopNone || token->Done() || task->status != StatusQueued;
    if (!stopped) {
      task->status = StatusDownloading;
      task->lastTick = Task::Clock::now();
      task->lastBytes = task->downloadedTotalLocked();
      task->speed = 0;
      task->eta = 0;
      task->beginTimingLocked();
      filePath = task->filePath;
      fileSize = task->fileSize;
      url = task->url;
      supportsRange = task->supportsRange;
      chunks = task->chunks;
      emitLocked(*task);
    }
  }
  if (stopped) {
    finalizeStopped(task, run);
    return;
  }

  if (Result<void> made = platform::CreateFolders(DirName(filePath)); !made.ok()) {
    failTask(task, made.error(), run);
    return;
  }
  auto mode = supportsRange ? platform::DataFile::Mode::Keep : platform::DataFile::Mode::Truncate;
  Result<std::shared_ptr<platform::DataFile>> opened = platform::DataFile::Open(filePath, mode);
  if (!opened.ok()) {
    failTask(task, opened.error(), run);
    return;
  }
  std::shared_ptr<platform::DataFile> file = *opened;
  if (fileSize > 0) {
    if (Result<void> sized = file->SetLength(fileSize); !sized.ok()) {
      (void)file->Close();
      failTask(task, sized.error(), run);
      return;
    }
  }
  bool canceledMeanwhile;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    // A cancel that removed the task while the file was being opened deleted
    // the path before we created it again; the file must not stay behind.
    canceledMeanwhile = task->status == StatusCanceled;
    if (!canceledMeanwhile) task->file = file;
  }
  if (canceledMeanwhile) {
    (void)file->Close();
    removeQuietly(filePath);
    return;
  }

  // The completed start of the file is hashed while the rest arrives.
  std::unique_ptr<EarlyHash> early;
  if (supportsRange && fileSize > 0 && !chunks.empty()) early = std::make_unique<EarlyHash>(filePath, chunks);

  // One worker thread per unfinished range; each reports at most one error.
  std::mutex errorsMu;
  std::vector<Error> errors;
  std::vector<std::thread> workers;
  for (const auto& range : chunks) {
    if (range->isComplete()) continue;
    workers.emplace_back([&, range] {
      std::unique_ptr<RateLimiter> limiter = NewRateLimiter(options_.perConnLimit);
      worker w{client_, url, file, range, *token, supportsRange, limiter.get(), conns_, kReadBufferSize, fileSize};
      Result<void> done = w.run();
      if (!done.ok()) {
        std::lock_guard<std::mutex> lock(errorsMu);
        errors.push_back(done.error());
      }
    });
  }
  for (std::thread& w : workers) w.join();
  std::optional<Error> firstError;
  if (!errors.empty()) firstError = errors.front();

  std::unique_ptr<FileHasher> hashedStart = early ? early->Take() : nullptr;
  early.reset();

  // Flush before the outcome is recorded: a sidecar written from here on
  // claims only bytes that are on the storage device. Every outcome below
  // waits for the flush first, except verification, which only reads the
  // file and runs beside it.
  std::jthread flush([file] {
    (void)file->Sync();
    (void)file->Close();
  });

  StopReason reason;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->runGen != run) return;
    if (task->file == file) task->file.reset();
    task->stopTimingLocked();
    reason = task->stopReason;
  }
  int64_t total = task->downloadedTotal();
  if (reason != stopNone || firstError || (fileSize > 0 && total < fileSize)) flush.join();
  if (reason == stopPause) {
    finalizePaused(task, run);
    return;
  }
  if (reason == stopCancel) {
    removeTask(task);
    return;
  }
  if (firstError) {
    failTask(task, firstError, run);
    return;
  }
  if (fileSize > 0 && total < fileSize) {
    failTask(task, Errorf("下载不完整：已下载 %d/%d 字节", total, fileSize), run);
    return;
  }
  if (fileSize <= 0) {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->runGen == run) task->fileSize = total;
  }
  Result<void> verified = verifyFile(*task, filePath, fileSize, run, std::move(hashedStart));
  flush.join();
  if (!verified.ok()) {
    failTask(task, verified.error(), run);
  } else {
    finishTask(task, run);
  }
}

void EngineCore::finalizeStopped(const TaskRef& task, uint64_t run) {
  StopReason reason;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->runGen != run) return;
    reason = task->stopReason;
  }
  if (reason == stopCancel) {
    removeTask(task);
  } else {
    finalizePaused(task, run);
  }
}

void EngineCore::finalizePaused(const TaskRef& task, uint64_t run) {
  saveProgress(*task);
  std::lock_guard<std::mutex> lock(task->mu);
  if (task->status == StatusCanceled || task->runGen != run) return;
  task->status = StatusPaused;
  task->speed = 0;
  task->eta = 0;
  task->stopTimingLocked();
  emitLocked(*task);
}

void EngineCore::failTask(const TaskRef& task, std::optional<Error> err, uint64_t run) {
  if (!err) err = Error("未知错误");
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->status == StatusCanceled || task->runGen != run) return;
    task->status = StatusFailed;
    task->err = err;
    task->speed = 0;
    task->eta = 0;
    task->stopTimingLocked();
  }
  saveProgress(*task);
  Logf("任务失败 %s: %v", RedactUrl(task->url), *err);
  emitSnapshot(*task);
}

void EngineCore::finishTask(const TaskRef& task, uint64_t run) {
  std::shared_ptr<Progress> progress;
  std::string filePath;
  int64_t total;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->status == StatusCanceled || task->runGen != run) return;
    task->status = StatusCompleted;
    task->speed = 0;
    task->eta = 0;
    task->err.reset();
    task->stopTimingLocked();
    progress = task->progress;
    filePath = task->filePath;
    total = task->downloadedTotalLocked();
  }
  removeSidecar(progress, filePath);
  std::lock_guard<std::mutex> lock(task->mu);
  if (task->status == StatusCanceled) return;
  Logf("下载完成 %s（%d 字节，MD5=%s）", filePath, total, task->md5);
  emitLocked(*task);
}

void EngineCore::removeTask(const TaskRef& task) {
  std::shared_ptr<platform::DataFile> file;
  std::string filePath;
  std::shared_ptr<Progress> progress;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->status == StatusCanceled) return;
    if (task->cancel) task->cancel();
    file = std::move(task->file);
    task->file.reset();
    task->status = StatusCanceled;
    task->stopReason = stopCancel;
    filePath = task->filePath;
    progress = task->progress;
  }
  // Workers still writing get an error from here on instead of a write.
  if (file) (void)file->Close();
  removeSidecar(progress, filePath);
  if (!filePath.empty()) removeQuietly(filePath);
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.erase(task->id);
    std::erase(order_, task);
  }
  std::lock_guard<std::mutex> lock(task->mu);
  TaskSnapshot removed = task->snapshotLocked();
  removed.Removed = true;
  events.TryPush(std::move(removed));
}

}  // namespace kelto
