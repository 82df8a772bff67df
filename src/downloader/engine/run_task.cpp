// One run of a task, from an accepted Start to its next resting state, and
// the four ways a task comes to rest.

#include "base/log.h"
#include "base/path.h"
#include "downloader/engine/engine_core.h"
#include "downloader/run/early_hash.h"
#include "downloader/run/sidecar_save.h"
#include "downloader/run/transfer_run.h"
#include "net/url.h"
#include "net/url_text.h"
#include "platform/files.h"

namespace kelto {

namespace {
void removeQuietly(const std::string& path) { (void)platform::RemovePath(path); }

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

  Result<DownloadQueue::Slot> slot = queue_.Acquire(task->number, *token);
  if (!slot.ok()) {
    {
      // A newer run of the task, started meanwhile, keeps the place in line.
      std::lock_guard<std::mutex> lock(task->mu);
      if (task->runGen == run) queue_.Leave(task->number);
    }
    finalizeStopped(task, run);
    return;
  }
  // The slot is held until the task has come to rest, on every path below.

  RunSpec spec;
  bool stopped, startOverDue;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    stopped = task->runGen != run || task->stopReason != stopNone || token->Done() || task->status != StatusQueued;
    if (!stopped) {
      task->status = StatusDownloading;
      task->speedMeter.Reset(Task::Clock::now(), task->downloadedTotalLocked());
      task->speed = 0;
      task->eta = 0;
      task->beginTimingLocked();
      spec = runSpecLocked(*task);
      startOverDue = task->startOverDue;
      emitLocked(*task);
    }
  }
  if (stopped) {
    finalizeStopped(task, run);
    return;
  }
  const std::string& filePath = spec.filePath;

  if (Result<void> made = platform::CreateFolders(DirName(filePath)); !made.ok()) {
    failTask(task, made.error(), run);
    return;
  }
  // What the file really holds: it may have been cut or replaced while the
  // program was closed, and a range counts only bytes that are there.
  Result<platform::FileInfo> before = platform::StatPath(filePath);
  if (spec.supportsRange) spec.plan->LimitToFileLength(before.ok() && !before->isFolder ? before->size : 0);
  auto mode = spec.supportsRange ? platform::DataFile::Mode::Keep : platform::DataFile::Mode::Truncate;
  Result<std::shared_ptr<platform::DataFile>> opened = platform::DataFile::Open(filePath, mode);
  if (!opened.ok()) {
    failTask(task, opened.error(), run);
    return;
  }
  std::shared_ptr<platform::DataFile> file = *opened;
  if (spec.fileSize > 0) {
    if (Result<void> sized = file->SetLength(spec.fileSize); !sized.ok()) {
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

  std::optional<Error> failure;
  // The bytes held failed their check last time: they are suspect, and the
  // file on the server has most likely changed.
  if (startOverDue) {
    Logf("校验失败后从头重新下载 %s", RedactUrl(spec.url));
    failure = startOverOnServersVersion(task, run, spec, *file, *token);
  }
  std::unique_ptr<EarlyHash> early;
  // Starting over happens once per run for a replaced file; a second
  // replacement means the file keeps changing.
  bool startedOver = false;
  // The download takes part in the speed limit while it transfers.
  std::optional<SpeedLimiter::Share> speedShare(std::in_place, speed_);
  while (!failure) {
    // The completed start of the file is hashed while the rest arrives.
    if (spec.supportsRange && spec.fileSize > 0) early = std::make_unique<EarlyHash>(filePath, spec.hashAlgorithm, spec.plan, file);
    TransferSetup setup = transferSetup(task, run, spec, file);
    setup.speed = &*speedShare;
    TransferOutcome end = runTransfer(setup, *token);
    using Kind = TransferOutcome::Kind;
    if (end.kind == Kind::Failed) failure = end.error;
    if (token->Done() || (end.kind != Kind::NewVersion && end.kind != Kind::WholeAnswers)) break;
    early.reset();
    if (end.kind == Kind::WholeAnswers) {
      Logf("源站不按 Range 返回分片，改为单连接从头下载 %s", RedactUrl(spec.url));
      failure = startOver(task, run, spec, *file, sameVersionWithoutRanges(*task));
    } else if (startedOver) {
      failure = Errorf("源站文件在下载期间反复改变，无法得到完整一致的文件：%v", *end.error);
    } else {
      startedOver = true;
      Logf("源站文件已改变，从头重新下载 %s：%v", RedactUrl(spec.url), *end.error);
      failure = startOverOnNewVersion(task, run, spec, *file, *end.error, *token);
    }
  }
  speedShare.reset();

  std::unique_ptr<FileHasher> hashedStart = early ? early->Take() : nullptr;
  early.reset();

  // Flush before the outcome is recorded: a sidecar written from here on
  // claims only bytes that are on the storage device. Every outcome below
  // waits for the flush first, except verification, which only reads the
  // file and runs beside it. A download whose bytes could not be flushed is
  // not complete: the storage device refused some of them.
  std::optional<Error> flushError;
  std::jthread flush([file, &flushError] {
    Result<void> synced = file->Sync();
    Result<void> closed = file->Close();
    if (!synced.ok()) {
      flushError = synced.error();
    } else if (!closed.ok()) {
      flushError = closed.error();
    }
  });

  // The outcome is chosen under the task's lock, together with the step into
  // verification, so that a pause or cancel that lands as the transfer ends
  // is never lost: either it is seen here, or it finds the task verifying
  // (where a cancel removes it at once).
  StopReason reason;
  const int64_t fileSize = spec.fileSize;
  int64_t total = spec.plan->Downloaded();
  bool incomplete = fileSize > 0 ? total < fileSize : !spec.plan->Complete() && token->Done();
  bool verifying = false;
  ExpectedDigest expected;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->runGen != run) return;
    if (task->file == file) task->file.reset();
    task->stopTimingLocked();
    reason = task->stopReason;
    // A run stopped without a pause or cancel (the engine going away) keeps
    // its progress like a pause.
    if (reason == stopNone && token->Done() && !failure) reason = stopPause;
    if (reason == stopNone && !failure && !incomplete && task->status == StatusDownloading) {
      if (fileSize <= 0) task->fileSize = total;
      task->status = StatusVerifying;
      task->speed = 0;
      task->eta = 0;
      expected = task->expectedDigestLocked();
      emitLocked(*task);
      verifying = true;
    }
  }
  if (!verifying) {
    flush.join();
    if (reason == stopPause) {
      finalizePaused(task, run);
    } else if (reason == stopCancel) {
      removeTask(task);
    } else if (failure) {
      failTask(task, failure, run);
    } else {
      failTask(task, Errorf("下载不完整：已下载 %d/%d 字节", total, fileSize), run);
    }
    return;
  }
  Result<void> verified =
      verifyFile(*task, filePath, fileSize, expected, *token, run, std::move(hashedStart));
  flush.join();
  if (verified.ok() && flushError) verified = *flushError;
  if (!verified.ok()) {
    {
      // The next start does not trust these bytes again.
      std::lock_guard<std::mutex> lock(task->mu);
      if (task->runGen == run) task->startOverDue = true;
    }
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
    filePath = task->filePath;
    total = task->downloadedTotalLocked();
  }
  // Saves that captured the task before it completed write nothing now.
  removeSidecar(*task);
  std::lock_guard<std::mutex> lock(task->mu);
  if (task->status == StatusCanceled) return;
  Logf("下载完成 %s（%d 字节，%s=%s）", filePath, total, DigestAlgorithmName(task->digest.algorithm),
       task->digest.hex);
  emitLocked(*task);
}

void EngineCore::removeTask(const TaskRef& task) {
  std::shared_ptr<platform::DataFile> file;
  std::string filePath;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->status == StatusCanceled) return;
    if (task->cancel) task->cancel();
    file = std::move(task->file);
    task->file.reset();
    task->status = StatusCanceled;
    task->stopReason = stopCancel;
    queue_.Leave(task->number);
    filePath = task->filePath;
  }
  // Workers still writing get an error from here on instead of a write.
  if (file) (void)file->Close();
  removeSidecar(*task);
  if (!filePath.empty()) removeQuietly(filePath);
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.erase(task->id);
    std::erase(order_, task);
  }
  TaskSnapshot removed;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    removed = task->snapshotLocked();
  }
  removed.Removed = true;
  // The announcement is the last word on the task: when the queue is full it
  // waits for the ticker to try again.
  if (!events.TryPush(removed)) {
    std::lock_guard<std::mutex> lock(droppedMu_);
    droppedRemovals_.push_back(std::move(removed));
  }
}

}  // namespace kelto
