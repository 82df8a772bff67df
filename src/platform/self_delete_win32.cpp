#include "platform/self_delete.h"

#include "base/format.h"
#include "platform/process.h"
#include "platform/wide_text.h"
#include "platform/windows_api.h"

namespace kelto::platform {

Result<void> StartSelfDelete(const std::string& self, const std::string& folder) {
  // A running program's file cannot be deleted on Windows: the helper waits
  // for this process to end first. It starts in the system folder, because a
  // folder that is some process's working folder cannot be removed, and this
  // program is often started with the folder it removes as its own.
  ProcessOptions options;
  options.hideWindow = true;
  wchar_t system[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(system, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) options.workingDir = Utf8FromWide(std::wstring_view(system, n));
  // cmd.exe reads "%NAME%" as a variable even between quotes, with no escape
  // there: a path holding "%" could make del and rmdir act on another path.
  // Such a program file stays rather than risk that.
  if (self.find('%') != std::string::npos || folder.find('%') != std::string::npos) {
    return Errorf("not deleting %s: cmd.exe would read the %% in its path as a variable", self);
  }
  return StartCommandLine("cmd.exe", SelfDeleteCommand(self, folder), options);
}

bool SameFile(const std::string& a, const std::string& b) {
  auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // No access rights are needed to read the identity; backup semantics let
    // folders be opened too.
    UniqueHandle h(CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.valid() && GetFileInformationByHandle(h.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  if (!identity(a, ia) || !identity(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace kelto::platform
