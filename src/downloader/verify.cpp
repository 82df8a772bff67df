// The check of a finished download: its size on disk and its MD5 against what
// the server advertised.

#include "base/format.h"
#include "base/strings.h"
#include "downloader/digest.h"
#include "downloader/engine_core.h"
#include "platform/files.h"

namespace kelto {

namespace {
// Hashing stops between steps of this size when the task is canceled.
constexpr int64_t kHashStep = 64 * 1024 * 1024;
}  // namespace

Result<void> EngineCore::verifyFile(Task& task, const std::string& path, int64_t expectedSize,
                                    const std::string& expected, const std::string& source, const CancelToken& token,
                                    uint64_t run, std::unique_ptr<FileHasher> hashedStart) {
  Result<platform::FileInfo> info = platform::StatPath(path);
  if (!info.ok()) return Errorf("校验失败：无法读取文件（%v）", info.error());
  if (expectedSize > 0 && info->size != expectedSize) {
    return Errorf("校验失败：文件大小 %d 与预期 %d 不一致", info->size, expectedSize);
  }
  // The start hashed during the download is continued; the digest is the
  // same as that of one pass over the file.
  if (!hashedStart) hashedStart = std::make_unique<FileHasher>(path);
  while (hashedStart->hashed() < info->size) {
    if (token.Done()) return Error("任务已取消");
    Result<void> step = hashedStart->Advance(std::min(info->size, hashedStart->hashed() + kHashStep));
    if (!step.ok()) return Errorf("校验失败：计算 MD5 出错（%v）", step.error());
  }
  Result<std::string> actual = hashedStart->Finish();
  if (!actual.ok()) return Errorf("校验失败：计算 MD5 出错（%v）", actual.error());
  {
    std::lock_guard<std::mutex> lock(task.mu);
    if (task.runGen == run) task.md5 = *actual;
  }
  if (expected.empty() || EqualFoldAscii(expected, *actual)) return {};
  return Errorf("校验失败：MD5 不一致（服务器 %s=%s，本地=%s）", source, expected, *actual);
}

}  // namespace kelto
