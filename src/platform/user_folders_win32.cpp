#include "platform/user_folders.h"

#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/path.h"
#include "platform/windows_api.h"

#include <knownfolders.h>

namespace kelto::platform {

Result<std::string> UserConfigDir() {
  // The AppData variable first, as the settings file's place is defined by
  // it; the shell's own answer when it is missing.
  std::string appData = EnvironmentText(L"APPDATA");
  if (!appData.empty()) return appData;
  return KnownFolderPath(FOLDERID_RoamingAppData, "RoamingAppData");
}

Result<std::string> UserHomeDir() {
  std::string profile = EnvironmentText(L"USERPROFILE");
  if (!profile.empty()) return profile;
  return KnownFolderPath(FOLDERID_Profile, "Profile");
}

Result<std::string> WorkingDir() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return Errorf("getwd: %s", ec.message());
  return PathText(cwd);
}

}  // namespace kelto::platform
