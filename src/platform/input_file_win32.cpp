#include "platform/input_file.h"

#include <algorithm>

#include "base/format.h"
#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {

Result<InputFile> InputFile::Open(const std::string& path) {
  // FILE_SHARE_DELETE above all: without it a cancel cannot delete a file
  // that is being hashed, and the delete fails with a sharing violation.
  HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  return InputFile(path, reinterpret_cast<intptr_t>(h));
}

void InputFile::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

Result<size_t> InputFile::ReadAt(char* buffer, size_t size, int64_t offset) {
  if (handle_ == -1) return Errorf("read %s: file already closed", path_);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  DWORD n = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &n, &at)) {
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return size_t{0};  // a positional read past the end
    return SystemError("read", path_, code);
  }
  return static_cast<size_t>(n);
}

}  // namespace kelto::platform
