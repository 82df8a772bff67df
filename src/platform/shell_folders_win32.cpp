/*
 * Answers from the shell's known folders, which follow a folder the user has moved; only the
 * install base asks an environment variable first.
 */
#include "platform/shell_folders.h"

#include "platform/windows_api.h"

#include <knownfolders.h>

namespace kelto::platform {

Result<std::string> LocalAppDataDir() {
  std::string local = EnvironmentText(L"LOCALAPPDATA");
  if (!local.empty()) return local;
  return KnownFolderPath(FOLDERID_LocalAppData, "LocalAppData");
}

Result<std::string> ProgramsMenuDir() { return KnownFolderPath(FOLDERID_Programs, "Programs"); }

Result<std::string> AppIconFile(std::string_view) { return Error("Windows programs carry their own icons"); }

Result<std::string> DesktopDir() { return KnownFolderPath(FOLDERID_Desktop, "Desktop"); }

Result<std::string> DownloadsDir() { return KnownFolderPath(FOLDERID_Downloads, "Downloads"); }

// `base` must come without the suffix: "setup" gives "setup.exe", but "setup.exe" would give
// "setup.exe.exe".
std::string ProgramFileName(std::string_view base) { return std::string(base) + ".exe"; }

}  // namespace kelto::platform
