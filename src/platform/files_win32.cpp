/*
 * Does whole-file work through Win32 calls, converting each UTF-8 path to wide text for the call.
 * Reading, writing and touching share openFile, whose UniqueHandle closes the file on every early
 * return. The remaining functions work on paths alone and keep no handle.
 */
#include "platform/files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/path.h"
#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {
namespace {

// Lets others read, write, rename and delete the file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// `disposition` decides whether a missing file is created and whether an existing one is emptied.
Result<UniqueHandle> openFile(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError("open", path, GetLastError());
  return UniqueHandle(h);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  Result<UniqueHandle> file = openFile(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (!file.ok()) return file.error();
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file->get(), buf, sizeof buf, &n, nullptr)) return SystemError("read", path, GetLastError());
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    data.append(buf, n);
  }
  return data;
}

Result<void> WriteFile(const std::string& path, std::string_view data) {
  // Others may read the file during the write, but not write or delete it.
  Result<UniqueHandle> file = openFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  if (!file.ok()) return file.error();
  while (!data.empty()) {
    DWORD n = 0;
    // The length parameter is 32 bits wide, hence the cap of 1 GiB; after a short write the loop
    // goes on at the first unwritten byte.
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!::WriteFile(file->get(), data.data(), want, &n, nullptr)) return SystemError("write", path, GetLastError());
    data.remove_prefix(n);
  }
  // release gives up ownership, so the handle is closed once, here, where a failure can still be
  // reported.
  if (!CloseHandle(file->release())) return SystemError("close", path, GetLastError());
  return {};
}

Result<void> TouchFile(const std::string& path) {
  Result<UniqueHandle> file = openFile(path, GENERIC_WRITE, kShareAll, OPEN_ALWAYS);
  if (!file.ok()) return file.error();
  return {};
}

Result<void> CreateFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(FsPath(path), ec);
  if (ec) {
    // The runtime's own text of a system error is in the ANSI code page.
    bool system = ec.category() == std::system_category();
    return Errorf("mkdir %s: %s", path, system ? SystemMessage(static_cast<DWORD>(ec.value())) : ec.message());
  }
  return {};
}

Result<void> RenameReplacing(const std::string& from, const std::string& to) {
  if (!MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Errorf("rename %s %s: %s", from, to, SystemMessage(GetLastError()));
  }
  return {};
}

Result<void> RemovePath(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  // Folders and files are deleted by different calls, so the attributes choose. A link to a folder
  // carries the folder attribute too, and RemoveDirectoryW then removes the link itself.
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return SystemError("remove", path, GetLastError());
  BOOL done = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str());
  if (!done) return SystemError("remove", path, GetLastError());
  return {};
}

Result<FileInfo> StatPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) {
    return SystemError("stat", path, GetLastError());
  }
  bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The size comes in two 32-bit halves: high 1 and low 5 give 4294967296 + 5 = 4294967301. The
  // high half is widened before the shift, which would otherwise exceed its type.
  int64_t size = folder ? 0 : static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  return FileInfo{folder, size};
}

}  // namespace kelto::platform
