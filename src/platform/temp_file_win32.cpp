/*
 * Creates a file that must not exist yet and writes it in pieces, with a UniqueHandle closing it
 * on the early returns.
 */
#include "platform/temp_file.h"

#include <algorithm>

#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {

Result<NewFile> WriteNewFile(const std::string& path, std::string_view content) {
  // CREATE_NEW fails on any existing entry of that name, a link included.
  UniqueHandle file(CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return NewFile::kNameTaken;
    return SystemError("open", path, err);
  }
  while (!content.empty()) {
    DWORD n = 0;
    // WriteFile takes its length as a 32-bit DWORD, so each piece is capped at 1 GiB: 2.5 GiB goes
    // out as 1, 1 and 0.5.
    DWORD want = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
    if (!::WriteFile(file.get(), content.data(), want, &n, nullptr)) return SystemError("write", path, GetLastError());
    content.remove_prefix(n);
  }
  // Closed by hand because the destructor would drop the error; release() keeps it from closing
  // the handle again.
  if (!CloseHandle(file.release())) return SystemError("close", path, GetLastError());
  return NewFile::kCreated;
}

}  // namespace kelto::platform
