#pragma once

// The check of a finished download: its size on disk, and its digest against
// the one the server advertised or the user gave.

#include <cstdint>
#include <memory>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "downloader/run/digest.h"
#include "downloader/task/task.h"
#include "net/expected_digest.h"

namespace kelto {

// Checks the size on disk, and the digest against `expected` (when empty, the
// file's MD5 is computed and kept without a comparison), of a task its run has
// moved to StatusVerifying; the digest found is kept in the task unless a
// newer run than `run` has started. `hashedStart`: the file's start already
// hashed during the download, or nullptr. Hashing stops with "任务已取消"
// when `token` ends.
Result<void> verifyFile(Task& task, const std::string& path, int64_t expectedSize, const ExpectedDigest& expected,
                        const CancelToken& token, uint64_t run, std::unique_ptr<FileHasher> hashedStart);

}  // namespace kelto
