#include "downloader/run/run_task.h"

#include <optional>
#include <thread>

#include "base/log.h"
#include "base/path.h"
#include "downloader/run/early_hash.h"
#include "downloader/run/start_over.h"
#include "downloader/run/task_rest.h"
#include "downloader/run/transfer_run.h"
#include "downloader/run/verify.h"
#include "net/url_text.h"
#include "platform/files.h"

namespace kelto {

namespace {

using TaskRef = std::shared_ptr<Task>;
using DataFileRef = std::shared_ptr<platform::DataFile>;

void removeQuietly(const std::string& path) { (void)platform::RemovePath(path); }

// The run's token, unless a newer run has replaced this one.
std::optional<CancelToken> tokenOfRun(Task& task, uint64_t run) {
  std::lock_guard<std::mutex> lock(task.mu);
  if (task.runGen != run) return std::nullopt;
  return task.ctx;
}

// Waits for a download slot. Without one (the run was stopped while it
// waited) the task has come to rest when this returns.
std::optional<DownloadQueue::Slot> takeSlot(const RunContext& ctx, const TaskRef& task, uint64_t run,
                                            const CancelToken& token) {
  Result<DownloadQueue::Slot> slot = ctx.queue.Acquire(task->number, token);
  if (slot.ok()) return std::move(*slot);
  {
    // A newer run of the task, started meanwhile, keeps the place in line.
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->runGen == run) ctx.queue.Leave(task->number);
  }
  finalizeStopped(ctx, task, run);
  return std::nullopt;
}

struct Begun {
  RunSpec spec;
  bool startOverDue = false;  // the bytes held failed their check last time
};

// Moves the queued task to downloading; nothing when the run was stopped
// before it got this far.
std::optional<Begun> beginDownloading(const RunContext& ctx, Task& task, uint64_t run, const CancelToken& token) {
  std::lock_guard<std::mutex> lock(task.mu);
  if (task.runGen != run || task.stopReason != stopNone || token.Done() || task.status != StatusQueued) {
    return std::nullopt;
  }
  task.status = StatusDownloading;
  task.speedMeter.Reset(Task::Clock::now(), task.downloadedTotalLocked());
  task.speed = 0;
  task.eta = 0;
  task.outageSince = task.outageRetryAt = {};
  task.retryCause.clear();
  task.beginTimingLocked();
  Begun begun{runSpecLocked(task), task.startOverDue};
  ctx.publishLocked(task);
  return begun;
}

// Opens the data file at its final path, of the file's length. A range
// counts only bytes the file really holds: it may have been cut or replaced
// while the program was closed.
Result<DataFileRef> openDataFile(const RunSpec& spec) {
  if (Result<void> made = platform::CreateFolders(DirName(spec.filePath)); !made.ok()) return made.error();
  Result<platform::FileInfo> before = platform::StatPath(spec.filePath);
  if (spec.supportsRange) spec.plan->LimitToFileLength(before.ok() && !before->isFolder ? before->size : 0);
  auto mode = spec.supportsRange ? platform::DataFile::Mode::Keep : platform::DataFile::Mode::Truncate;
  Result<DataFileRef> opened = platform::DataFile::Open(spec.filePath, mode);
  if (!opened.ok() || spec.fileSize <= 0) return opened;
  if (Result<void> sized = (*opened)->SetLength(spec.fileSize); !sized.ok()) {
    (void)(*opened)->Close();
    return sized.error();
  }
  return opened;
}

// Hands the open file to the task. A cancel that removed the task while the
// file was being opened deleted the path before it was created again: then
// the file is closed and deleted, and false returned.
bool attachFile(Task& task, const DataFileRef& file, const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(task.mu);
    if (task.status != StatusCanceled) {
      task.file = file;
      task.dataSynced = false;
      return true;
    }
  }
  (void)file->Close();
  removeQuietly(path);
  return false;
}

TransferSetup transferSetup(const RunContext& ctx, const TaskRef& task, uint64_t run, const RunSpec& spec,
                            DataFileRef file) {
  return TransferSetup{.client = ctx.client,
                       .url = spec.url,
                       .session = spec.session,
                       .location = spec.location,
                       .file = std::move(file),
                       .plan = spec.plan,
                       .supportsRange = spec.supportsRange,
                       .fileSize = spec.fileSize,
                       .etag = spec.etag,
                       .lastModified = spec.lastModified,
                       .lastModifiedStrong = spec.lastModifiedStrong,
                       .connections = spec.connections,
                       .perConnLimit = ctx.perConnLimit,
                       .conns = ctx.conns,
                       .retry = ctx.retry,
                       .onStats = [task, before = spec.stats, run](const ScheduleStats& now) {
                         std::lock_guard<std::mutex> lock(task->mu);
                         if (task->runGen != run) return;
                         task->stats.retries = before.retries + now.retries;
                         task->stats.splits = before.splits + now.splits;
                         task->stats.retired = before.retired + now.retired;
                         task->outageSince = now.outageSince;
                         task->outageRetryAt = now.outageRetryAt;
                       },
                       .onRetryCause = [task, run](const std::string& cause) {
                         std::lock_guard<std::mutex> lock(task->mu);
                         if (task->runGen == run) task->retryCause = cause;
                       },
                       .holds = &ctx.holds};
}

// After a transfer that must start over: a server that ignores ranges is
// downloaded again on one connection; a replaced file once per run, since a
// second replacement means the file keeps changing.
std::optional<Error> startOverAfter(const RunContext& ctx, const TaskRef& task, uint64_t run, RunSpec& spec,
                                    platform::DataFile& file, const TransferOutcome& end, bool& startedOver,
                                    const CancelToken& token) {
  if (end.kind == TransferOutcome::Kind::WholeAnswers) {
    Logf("源站不按 Range 返回分片，改为单连接从头下载 %s", RedactUrl(spec.url));
    return startOver(task, run, spec, file, sameVersionWithoutRanges(*task));
  }
  if (startedOver) return Errorf("源站文件在下载期间反复改变，无法得到完整一致的文件：%v", *end.error);
  startedOver = true;
  Logf("源站文件已改变，从头重新下载 %s：%v", RedactUrl(spec.url), *end.error);
  return startOverOnNewVersion(ctx, task, run, spec, file, *end.error, token);
}

// The transfer until every range is written, the run stops or the task must
// fail (the failure returned). The completed start of the file is hashed
// while the rest arrives: `early` holds that hash of the last transfer.
std::optional<Error> download(const RunContext& ctx, const TaskRef& task, uint64_t run, RunSpec& spec,
                              const DataFileRef& file, const CancelToken& token, bool startOverDue,
                              std::unique_ptr<EarlyHash>& early) {
  if (startOverDue) {
    // The bytes held failed their check last time: they are suspect, and the
    // file on the server has most likely changed.
    Logf("校验失败后从头重新下载 %s", RedactUrl(spec.url));
    if (std::optional<Error> failed = startOverOnServersVersion(ctx, task, run, spec, *file, token)) return failed;
  }
  bool startedOver = false;
  // The download takes part in the speed limit while it transfers.
  SpeedLimiter::Share speedShare(ctx.speed);
  for (;;) {
    early.reset();
    if (spec.supportsRange && spec.fileSize > 0) {
      early = std::make_unique<EarlyHash>(spec.filePath, spec.hashAlgorithm, spec.plan, file);
    }
    TransferSetup setup = transferSetup(ctx, task, run, spec, file);
    setup.speed = &speedShare;
    TransferOutcome end = runTransfer(setup, token);
    using Kind = TransferOutcome::Kind;
    std::optional<Error> failure = end.kind == Kind::Failed ? end.error : std::nullopt;
    if (failure || token.Done() || (end.kind != Kind::NewVersion && end.kind != Kind::WholeAnswers)) return failure;
    early.reset();
    if (std::optional<Error> failed = startOverAfter(ctx, task, run, spec, *file, end, startedOver, token)) {
      return failed;
    }
  }
}

// Syncs and closes the data file on a thread of its own, so that the
// verification can read the file meanwhile. A small file of known size is
// synced on the caller's thread when its outcome needs it: hashing it takes
// less than starting a thread.
class BackgroundFlush {
 public:
  BackgroundFlush(DataFileRef file, int64_t size) : file_(std::move(file)) {
    if (size <= 0 || size > kSmallFile) thread_ = std::jthread([this] { flush(); });
  }
  ~BackgroundFlush() {
    if (!thread_.joinable() && file_) flush();
  }
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;

  // Waits for the flush (or does it, for a small file); its error, if any.
  // A sidecar written from then on may claim the run's bytes only if the
  // flush succeeded.
  std::optional<Error> Wait(Task& task) {
    if (thread_.joinable()) {
      thread_.join();
    } else if (file_) {
      flush();
    }
    std::lock_guard<std::mutex> lock(task.mu);
    task.dataSynced = !error_.has_value();
    return error_;
  }

 private:
  static constexpr int64_t kSmallFile = 4 * 1024 * 1024;

  void flush() {
    DataFileRef file = std::move(file_);
    Result<void> synced = file->Sync();
    Result<void> closed = file->Close();
    if (!synced.ok()) {
      error_ = synced.error();
    } else if (!closed.ok()) {
      error_ = closed.error();
    }
  }

  DataFileRef file_;            // until flushed
  std::optional<Error> error_;  // written by the flush before it ends
  std::jthread thread_;
};

struct Settled {
  bool replaced = false;  // a newer run took the task over
  StopReason reason = stopNone;
  bool verifying = false;  // the task moved on to its check
  ExpectedDigest expected;
  int64_t total = 0;  // bytes held
};

// Chooses the outcome under the task's lock, together with the step into
// verification, so that a pause or cancel that lands as the transfer ends is
// never lost: either it is seen here, or it finds the task verifying (where a
// cancel removes it at once).
Settled settleOutcome(const RunContext& ctx, Task& task, uint64_t run, const RunSpec& spec, const DataFileRef& file,
                      const CancelToken& token, bool failed) {
  Settled s;
  s.total = spec.plan->Downloaded();
  bool incomplete = spec.fileSize > 0 ? s.total < spec.fileSize : !spec.plan->Complete() && token.Done();
  std::lock_guard<std::mutex> lock(task.mu);
  if (task.runGen != run) {
    s.replaced = true;
    return s;
  }
  if (task.file == file) task.file.reset();
  task.stopTimingLocked();
  s.reason = task.stopReason;
  // A run stopped without a pause or cancel (the engine going away) keeps
  // its progress like a pause.
  if (s.reason == stopNone && token.Done() && !failed) s.reason = stopPause;
  if (s.reason == stopNone && !failed && !incomplete && task.status == StatusDownloading) {
    if (spec.fileSize <= 0) task.fileSize = s.total;
    task.status = StatusVerifying;
    task.speed = 0;
    task.eta = 0;
    s.expected = task.expectedDigestLocked();
    ctx.publishLocked(task);
    s.verifying = true;
  }
  return s;
}

// A run that ended without reaching its check.
void comeToRest(const RunContext& ctx, const TaskRef& task, uint64_t run, const Settled& end,
                const std::optional<Error>& failure, int64_t fileSize) {
  if (end.reason == stopPause) {
    finalizePaused(ctx, task, run);
  } else if (end.reason == stopCancel) {
    ctx.remove(task);
  } else if (failure) {
    failTask(ctx, task, failure, run);
  } else {
    failTask(ctx, task, Errorf("下载不完整：已下载 %d/%d 字节", end.total, fileSize), run);
  }
}

// Verifies beside the flush; a download whose bytes could not be flushed is
// not complete: the storage device refused some of them.
void verifyAndFinish(const RunContext& ctx, const TaskRef& task, uint64_t run, const RunSpec& spec,
                     const Settled& end, const CancelToken& token, std::unique_ptr<FileHasher> hashedStart,
                     BackgroundFlush& flush) {
  Result<void> verified =
      verifyFile(*task, spec.filePath, spec.fileSize, end.expected, token, run, std::move(hashedStart));
  std::optional<Error> flushError = flush.Wait(*task);
  if (verified.ok() && flushError) verified = *flushError;
  if (verified.ok()) {
    finishTask(ctx, task, run);
    return;
  }
  {
    // The next start does not trust these bytes again.
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->runGen == run) task->startOverDue = true;
  }
  failTask(ctx, task, verified.error(), run);
}

}  // namespace

void runTask(const RunContext& ctx, const TaskRef& task, uint64_t run) {
  // The previous run of this task, if it is still ending, finishes first.
  std::lock_guard<std::mutex> runLock(task->runMu);
  std::optional<CancelToken> token = tokenOfRun(*task, run);
  if (!token) return;
  // The slot is held until the task has come to rest, on every path below.
  std::optional<DownloadQueue::Slot> slot = takeSlot(ctx, task, run, *token);
  if (!slot) return;
  std::optional<Begun> begun = beginDownloading(ctx, *task, run, *token);
  if (!begun) {
    finalizeStopped(ctx, task, run);
    return;
  }
  RunSpec& spec = begun->spec;
  Result<DataFileRef> opened = openDataFile(spec);
  if (!opened.ok()) {
    failTask(ctx, task, opened.error(), run);
    return;
  }
  DataFileRef file = *opened;
  if (!attachFile(*task, file, spec.filePath)) return;

  std::unique_ptr<EarlyHash> early;
  std::optional<Error> failure = download(ctx, task, run, spec, file, *token, begun->startOverDue, early);
  std::unique_ptr<FileHasher> hashedStart = early ? early->Take() : nullptr;
  early.reset();

  // Flushed before the outcome is recorded: a sidecar written from here on
  // claims only bytes that are on the storage device. Every outcome waits for
  // the flush first, except verification, which only reads the file.
  BackgroundFlush flush(file, spec.fileSize);
  Settled end = settleOutcome(ctx, *task, run, spec, file, *token, failure.has_value());
  if (end.replaced) {
    (void)flush.Wait(*task);
    return;
  }
  if (end.verifying) {
    verifyAndFinish(ctx, task, run, spec, end, *token, std::move(hashedStart), flush);
    return;
  }
  // Only a completed download depends on the flush; a paused, failed or
  // removed one keeps what its sidecar claims, saved after the flush (or,
  // when the flush failed, what the last sidecar claimed).
  if (std::optional<Error> flushError = flush.Wait(*task)) {
    Logf("数据写入磁盘失败 %s: %v", spec.filePath, *flushError);
  }
  comeToRest(ctx, task, run, end, failure, spec.fileSize);
}

}  // namespace kelto
