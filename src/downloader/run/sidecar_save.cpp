#include "downloader/run/sidecar_save.h"

#include "base/log.h"
#include "platform/data_file.h"
#include "platform/files.h"

namespace kelto {

namespace {
constexpr int64_t kSecond = 1000000000;

bool finished(Task& task) {
  std::lock_guard<std::mutex> lock(task.mu);
  return task.status == StatusCompleted || task.status == StatusCanceled;
}
}  // namespace

std::optional<SidecarCapture> captureSidecar(Task& task) {
  std::lock_guard<std::mutex> lock(task.mu);
  if (!task.progress || task.filePath.empty() || task.status == StatusCompleted ||
      task.status == StatusCanceled) {
    return std::nullopt;
  }
  SidecarCapture capture;
  Progress& record = capture.record;
  record = task.progress->Clone();
  record.FilePath = task.filePath;
  record.FileSize = task.fileSize;
  record.SupportsRange = task.supportsRange;
  record.Threads = task.threads;
  // Counters are read after the bytes they count were written: the data
  // file's sync below covers every one of them.
  record.Chunks = task.plan->Saved();
  record.TotalDownloaded = 0;
  for (const ChunkProgress& c : record.Chunks) record.TotalDownloaded += c.Downloaded;
  setAdvertisedDigest(record, task.advertised);
  record.ETag = task.etag;
  record.LastModified = task.lastModified;
  record.LastModifiedStrong = task.lastModifiedStrong;
  record.ElapsedSeconds = task.totalDurationLocked() / kSecond;
  capture.file = task.file;
  // Without the file to sync, the counters may be claimed only once the
  // run's end has synced it: not while that sync is still under way, and
  // never after it failed.
  if (!capture.file && !task.dataSynced) return std::nullopt;
  capture.number = ++task.savesCaptured;
  return capture;
}

Result<void> writeSidecar(Task& task, const SidecarCapture& capture) {
  if (capture.file) {
    if (Result<void> synced = capture.file->Sync(); !synced.ok()) {
      // A run that has just ended closes its file after syncing it, and its
      // own final save follows: nothing is lost by writing nothing here.
      std::lock_guard<std::mutex> lock(task.mu);
      if (task.file != capture.file) return {};
      return synced;
    }
  }
  std::lock_guard<std::mutex> saving(task.saveMu);
  if (capture.number <= task.savesWritten || finished(task)) return {};
  Progress record = capture.record;
  if (Result<void> saved = record.Save(); !saved.ok()) return saved;
  task.savesWritten = capture.number;
  return {};
}

void removeSidecar(Task& task) {
  std::string filePath;
  {
    std::lock_guard<std::mutex> lock(task.mu);
    filePath = task.filePath;
  }
  if (filePath.empty()) return;
  std::lock_guard<std::mutex> saving(task.saveMu);
  (void)platform::RemovePath(ProgressPath(filePath));
  (void)platform::RemovePath(MarkerPath(filePath));
}

void saveSidecar(Task& task) {
  std::optional<SidecarCapture> capture = captureSidecar(task);
  if (!capture) return;
  if (Result<void> saved = writeSidecar(task, *capture); !saved.ok()) {
    Logf("保存进度失败 %s: %v", ProgressPath(capture->record.FilePath), saved.error());
  }
}

}  // namespace kelto
