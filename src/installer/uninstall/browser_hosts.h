#pragma once

// The browsers' registration of the native-messaging host: one manifest file
// per browser naming the host program and the one extension allowed to start
// it. On Linux the browsers look for the file in fixed folders of the user; on
// Windows the file lies in the install folder and a key of the user's hive
// points to it. The installer writes them, the uninstaller removes them.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelto {

struct HostManifest {
  std::string path;          // where the file goes
  bool firefox = false;      // Firefox's form (allowed_extensions)
  std::string registryKey;   // Windows: the key whose default value names the file; else empty
};

// Every manifest of this user, for the host installed in `installFolder`.
std::vector<HostManifest> browserHostManifests(std::string_view installFolder);

// The manifest's text for the host program at `hostPath`.
std::string hostManifestText(std::string_view hostPath, bool firefox);

// Writes every manifest (and on Windows its key); the first failure ends it.
Result<void> writeBrowserHosts(const std::string& installFolder, const std::string& hostPath);

// Removes every manifest and key; failures are ignored.
void removeBrowserHosts(const std::string& installFolder);

}  // namespace kelto
