/*
 * The Windows side of the same file owner and atomic replacement, on system handles. handle_ holds
 * the handle as an integer, with -1 for a closed or moved-from file. WriteFileAtomically fills a
 * temporary file, syncs and closes it, and only then moves it over `path`; the first failing step
 * skips the rest and leads to the cleanup.
 */
#include "platform/output_file.h"

#include <algorithm>
#include <random>
#include <utility>

#include "base/format.h"
#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {
namespace {

// The closed value -1 is the same bit pattern as INVALID_HANDLE_VALUE.
HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// Windows has no permission bits: `permissions` are ignored and the files get
// the folder's inherited access rights.
Result<OutputFile> OutputFile::Create(const std::string& path, unsigned /*permissions*/) {
  // While the file is open others may read it, but not write, rename or delete it.
  HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  return OutputFile(path, reinterpret_cast<intptr_t>(h));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // Releases the file held so far; the self-assignment test above keeps this from closing the
    // very handle being moved.
    if (handle_ != -1) CloseHandle(asHandle(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ != -1) CloseHandle(asHandle(handle_));
}

Result<void> OutputFile::Write(const void* data, size_t size) {
  if (handle_ == -1) return Errorf("write %s: file already closed", path_);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit count, so a larger size would be cut by the cast. In steps of 1
    // GiB, a 3 GiB buffer takes at least three calls.
    DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(asHandle(handle_), p, want, &n, nullptr)) return SystemError("write", path_, GetLastError());
    // Without this a write that succeeds with no progress would loop forever.
    if (n == 0) return Errorf("write %s: no bytes written", path_);
    p += n;
    size -= n;
  }
  return {};
}

Result<void> OutputFile::Sync() {
  if (handle_ == -1) return Errorf("sync %s: file already closed", path_);
  if (!FlushFileBuffers(asHandle(handle_))) return SystemError("sync", path_, GetLastError());
  return {};
}

Result<void> OutputFile::Close() {
  if (handle_ == -1) return Errorf("close %s: file already closed", path_);
  // handle_ is given up before the call, so a failed close is not repeated by the destructor.
  HANDLE h = asHandle(std::exchange(handle_, -1));
  if (!CloseHandle(h)) return SystemError("close", path_, GetLastError());
  return {};
}

Result<void> WriteFileAtomically(const std::string& path, std::string_view data, unsigned /*permissions*/) {
  std::random_device rd;
  std::string temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = Format("%s.tmp-%d-%d", path, static_cast<uint32_t>(GetCurrentProcessId()), static_cast<uint64_t>(rd()));
    h = CreateFileW(WideFromUtf8(temp).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    // Saved right away, since later system calls may overwrite it.
    DWORD err = GetLastError();
    // CREATE_NEW fails on an existing name; only that case draws another one, up to 100 times.
    if (h == INVALID_HANDLE_VALUE && (err != ERROR_FILE_EXISTS || attempt >= 100)) {
      return SystemError("open", temp, err);
    }
  }
  OutputFile file(temp, reinterpret_cast<intptr_t>(h));
  Result<void> done = file.Write(data.data(), data.size());
  if (done.ok()) done = file.Sync();
  if (done.ok()) done = file.Close();
  // The file must be closed by now: it was opened without sharing, which would make the move fail.
  // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk.
  if (done.ok() && !MoveFileExW(WideFromUtf8(temp).c_str(), WideFromUtf8(path).c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    done = Errorf("rename %s %s: %s", temp, path, SystemMessage(GetLastError()));
  }
  if (!done.ok()) {
    (void)file.Close();
    // A failed Write or Sync leaves the file open, and an open unshared file cannot be deleted,
    // hence the Close before this. If it was closed already, that Close merely returns an error,
    // which is ignored.
    DeleteFileW(WideFromUtf8(temp).c_str());
  }
  return done;
}

}  // namespace kelto::platform
