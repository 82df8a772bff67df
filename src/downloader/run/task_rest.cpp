/*
 * Moves a task from running to its resting status. Changes are made under the task's mutex after
 * checking that the run is still current, but the mutex is released around sidecar calls, which
 * take it themselves. Where the sidecar call stands relative to the status change differs by
 * outcome and matters.
 */
#include "downloader/run/task_rest.h"

#include "base/log.h"
#include "downloader/run/sidecar_save.h"
#include "net/url_text.h"

namespace kelto {

void finalizeStopped(const RunContext& ctx, const std::shared_ptr<Task>& task, uint64_t run) {
  StopReason reason;
  {
    std::lock_guard<std::mutex> lock(task->mu);
    if (task->runGen != run) return;
    reason = task->stopReason;
  }
  if (reason == stopCancel) {
    ctx.remove(task);
  } else {
    finalizePaused(ctx, task, run);
  }
}

void finalizePaused(const RunContext& ctx, const std::shared_ptr<Task>& task, uint64_t run) {
  // Saved before the status changes, so the save has been tried by the time the pause is
  // published; a failed save is only logged and the task still pauses.
  saveSidecar(*task);
  std::lock_guard<std::mutex> lock(task->mu);
  if (task->status == StatusCanceled || task->runGen != run) return;
  task->status = StatusPaused;
  task->pausing = false;
  task->speed = 0;
  task->eta = 0;
  task->stopTimingLocked();
  ctx.publishLocked(*task);
}

void failTask(const RunContext& ctx, const std::shared_ptr<Task>& task, std::optional<Error> err, uint64_t run) {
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
  // A failed status does not block the save, unlike completed or canceled, so the progress is
  // kept. Timing has stopped by now, so the elapsed time recorded is final.
  saveSidecar(*task);
  Logf("任务失败 %s: %v", RedactUrl(task->url), *err);
  ctx.publish(*task);
}

void finishTask(const RunContext& ctx, const std::shared_ptr<Task>& task, uint64_t run) {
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
  // The mutex was free during the removal, so a cancel may have come in; it must not be published
  // over as completed.
  if (task->status == StatusCanceled) return;
  Logf("下载完成 %s（%d 字节，%s=%s）", filePath, total, DigestAlgorithmName(task->digest.algorithm),
       task->digest.hex);
  ctx.publishLocked(*task);
}

}  // namespace kelto
