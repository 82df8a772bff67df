#include "platform/data_file.h"

#include <algorithm>

#include "base/format.h"
#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {
namespace {

HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Result<std::shared_ptr<DataFile>> DataFile::Open(const std::string& path, Mode mode) {
  // Shared for deletion too, so that cancelling a download can delete the
  // file while a worker still holds it. The reparse point itself is opened,
  // never its target: a link left at the data file's place must not make us
  // write into another file.
  HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  UniqueHandle file(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return SystemError("open", path, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Errorf("open %s: refusing to write through a link", path);
  }
  if (mode == Mode::Truncate) {
    FILE_END_OF_FILE_INFO end{};
    if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) {
      return SystemError("truncate", path, GetLastError());
    }
  }
  return std::shared_ptr<DataFile>(new DataFile(path, reinterpret_cast<intptr_t>(file.release())));
}

DataFile::~DataFile() {
  if (handle_ != -1) CloseHandle(asHandle(handle_));
}

Error DataFile::closedError(const char* op) const { return Errorf("%s %s: file already closed", op, path_); }

Result<void> DataFile::WriteAt(const char* data, size_t size, int64_t offset) {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (handle_ == -1) return closedError("write");
  // A synchronous handle serializes its operations in the system anyway; the
  // offset travels in the OVERLAPPED record, so no file position is shared.
  std::lock_guard<std::mutex> serialized(writeMu_);
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(asHandle(handle_), data, want, &n, &at)) return SystemError("write", path_, GetLastError());
    if (n == 0) return Errorf("write %s: no bytes written", path_);
    data += n;
    size -= n;
    offset += n;
  }
  return {};
}

Result<void> DataFile::SetLength(int64_t length) {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (handle_ == -1) return closedError("truncate");
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (!SetFileInformationByHandle(asHandle(handle_), FileEndOfFileInfo, &end, sizeof end)) {
    return SystemError("truncate", path_, GetLastError());
  }
  return {};
}

Result<void> DataFile::Sync() {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (handle_ == -1) return closedError("sync");
  if (!FlushFileBuffers(asHandle(handle_))) return SystemError("sync", path_, GetLastError());
  return {};
}

// The cache manager writes dirty pages back within seconds on its own.
void DataFile::StartWriteBack(int64_t, int64_t) {}

Result<void> DataFile::Close() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (handle_ == -1) return closedError("close");
  HANDLE h = asHandle(handle_);
  handle_ = -1;
  if (!CloseHandle(h)) return SystemError("close", path_, GetLastError());
  return {};
}

}  // namespace kelto::platform
