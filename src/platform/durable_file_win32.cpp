/*
 * Creates a file from nothing, writes it in pieces and flushes it before closing; the first error
 * is kept in one result, and the rename gets its durability from the move call itself.
 */
#include "platform/durable_file.h"

#include <algorithm>

#include "base/format.h"
#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {

Result<void> WriteNewFileSynced(const std::string& path, std::string_view data) {
  const std::wstring wide = WideFromUtf8(path);
  // Deleting a symbolic link deletes the link, not its target.
  if (!DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return SystemError("remove", path, GetLastError());
  }
  // Share mode 0 keeps others from opening the file until it is closed, and CREATE_NEW fails if
  // the name is taken again after the delete.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  Result<void> done;
  for (size_t at = 0; done.ok() && at < data.size();) {
    // WriteFile takes a 32-bit length, so 2.5 GiB goes out in at least three calls.
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - at, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + at, want, &n, nullptr) || n == 0) {
      done = SystemError("write", path, GetLastError());
    }
    at += n;
  }
  if (done.ok() && !FlushFileBuffers(h)) done = SystemError("sync", path, GetLastError());
  // CloseHandle stands first so that it runs even after a failure; its own error counts only if
  // nothing failed before.
  if (!CloseHandle(h) && done.ok()) done = SystemError("close", path, GetLastError());
  return done;
}

Result<void> RenameDurably(const std::string& from, const std::string& to) {
  // Write-through: the call returns once the rename is on the device.
  if (!MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Errorf("rename %s %s: %s", from, to, SystemMessage(GetLastError()));
  }
  return {};
}

}  // namespace kelto::platform
