#include "platform/user_folders.h"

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

}  // namespace kelto::platform
