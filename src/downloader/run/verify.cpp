#include "downloader/run/verify.h"

#include <algorithm>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/files.h"

namespace kelto {

namespace {
// Hashing stops between steps of this size when the task is canceled.
constexpr int64_t kHashStep = 64 * 1024 * 1024;

// "校验失败：SHA-256 不一致（服务器 Repr-Digest=…，本地=…）", or for a digest the
// user gave "（用户指定=…，本地=…）".
Error mismatch(const ExpectedDigest& expected, const std::string& actual) {
  const std::string_view name = DigestAlgorithmName(expected.algorithm);
  if (expected.givenByUser()) return Errorf("校验失败：%s 不一致（用户指定=%s，本地=%s）", name, expected.hex, actual);
  return Errorf("校验失败：%s 不一致（服务器 %s=%s，本地=%s）", name, expected.source, expected.hex, actual);
}
}  // namespace

Result<void> verifyFile(Task& task, const std::string& path, int64_t expectedSize, const ExpectedDigest& expected,
                        const CancelToken& token, uint64_t run, std::unique_ptr<FileHasher> hashedStart) {
  Result<platform::FileInfo> info = platform::StatPath(path);
  if (!info.ok()) return Errorf("校验失败：无法读取文件（%v）", info.error());
  if (expectedSize > 0 && info->size != expectedSize) {
    return Errorf("校验失败：文件大小 %d 与预期 %d 不一致", info->size, expectedSize);
  }
  // Without an expected digest the file's MD5 is still computed and shown.
  const DigestAlgorithm algorithm = expected.algorithm;
  const std::string_view name = DigestAlgorithmName(algorithm);
  // The start hashed during the download is continued; the digest is the
  // same as that of one pass over the file.
  if (!hashedStart || hashedStart->algorithm() != algorithm) hashedStart = std::make_unique<FileHasher>(path, algorithm);
  while (hashedStart->hashed() < info->size) {
    if (token.Done()) return Error("任务已取消");
    Result<void> step = hashedStart->Advance(std::min(info->size, hashedStart->hashed() + kHashStep));
    if (!step.ok()) return Errorf("校验失败：计算 %s 出错（%v）", name, step.error());
  }
  Result<std::string> actual = hashedStart->Finish();
  if (!actual.ok()) return Errorf("校验失败：计算 %s 出错（%v）", name, actual.error());
  {
    std::lock_guard<std::mutex> lock(task.mu);
    if (task.runGen == run) task.digest = FileDigest{algorithm, *actual};
  }
  if (expected.empty() || EqualFoldAscii(expected.hex, *actual)) return {};
  if (expected.guessedFromETag()) {
    // Nothing could be checked; the card says so from the two digests.
    Logf("ETag 不是文件的 MD5，无法校验：%s（服务器 ETag=%s，本地=%s）", path, expected.hex, *actual);
    return {};
  }
  return mismatch(expected, *actual);
}

}  // namespace kelto
