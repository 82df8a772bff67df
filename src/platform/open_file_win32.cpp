#include "platform/open_file.h"

#include <windows.h>
#include <shellapi.h>

#include "base/format.h"
#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {
namespace {

// Whether the file system of `path` keeps named streams (NTFS does; FAT
// and Wine's folders of the host do not, where the name would make a file).
bool keepsNamedStreams(const std::wstring& path) {
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1)) return false;
  DWORD flags = 0;
  if (!GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
  return (flags & FILE_NAMED_STREAMS) != 0;
}

// The mark browsers give their downloads (the "Zone.Identifier" stream, zone
// 3: the internet). With it Windows checks a program (SmartScreen, the
// security warning) before it runs. A file system without such streams
// keeps none; the file opens all the same.
void markAsDownloaded(const std::wstring& path) {
  if (!keepsNamedStreams(path)) return;
  const std::wstring stream = path + L":Zone.Identifier";
  if (GetFileAttributesW(stream.c_str()) != INVALID_FILE_ATTRIBUTES) return;  // marked already
  UniqueHandle file(CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return;
  static const char kMark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
  DWORD written = 0;
  WriteFile(file.get(), kMark, sizeof kMark - 1, &written, nullptr);
}

}  // namespace

Result<void> OpenFile(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  markAsDownloaded(wide);
  // ShellExecuteW reports success as a value above 32.
  auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return {};
  if (result == SE_ERR_NOASSOC || result == SE_ERR_ASSOCINCOMPLETE) {
    return Errorf("无法打开文件：没有与这类文件关联的程序。文件位于：%s", path);
  }
  return Errorf("无法打开文件 %s：%s", path, SystemMessage(static_cast<DWORD>(GetLastError())));
}

}  // namespace kelto::platform
