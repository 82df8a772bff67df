/*
 * Registers the native-messaging host with the browsers and takes the registration back.
 * browserHostManifests is the single list of places, and both writeBrowserHosts and
 * removeBrowserHosts walk it, so a browser added there is installed and uninstalled alike. The
 * removal recomputes the list from the install folder instead of reading a record, so a changed
 * path leaves files of earlier installations behind.
 */
#include "installer/uninstall/browser_hosts.h"

#include "base/json_writer.h"
#include "base/path.h"
#include "installer/layout.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/user_folders.h"

namespace kelto {

std::vector<HostManifest> browserHostManifests(std::string_view installFolder) {
  std::vector<HostManifest> manifests;
#ifdef _WIN32
  const std::string hostKey = std::string("\\NativeMessagingHosts\\") + kNativeHostName;
  const std::string chromium = JoinPath(installFolder, std::string(kNativeHostName) + ".chromium.json");
  const std::string firefox = JoinPath(installFolder, std::string(kNativeHostName) + ".firefox.json");
  // Three browsers share the chromium file: it is written three times with the same text, while
  // each browser gets its own key.
  manifests.push_back({chromium, false, "Software\\Google\\Chrome" + hostKey});
  manifests.push_back({chromium, false, "Software\\Chromium" + hostKey});
  manifests.push_back({chromium, false, "Software\\Microsoft\\Edge" + hostKey});
  manifests.push_back({firefox, true, "Software\\Mozilla" + hostKey});
#else
  (void)installFolder;
  const std::string manifestFileName = std::string(kNativeHostName) + ".json";
  // Chrome, Chromium and Edge keep their settings in the user's configuration
  // folder ($XDG_CONFIG_HOME, else ~/.config); Firefox under ~/.mozilla.
  if (Result<std::string> config = platform::UserConfigDir(); config) {
    // When the configuration folder is unknown these entries are left out, and the Firefox one
    // below is still tried.
    for (const char* browser : {"google-chrome", "chromium", "microsoft-edge"}) {
      manifests.push_back({JoinPath(JoinPath(JoinPath(*config, browser), "NativeMessagingHosts"), manifestFileName),
                           false, ""});
    }
  }
  if (Result<std::string> home = platform::UserHomeDir(); home) {
    manifests.push_back(
        {JoinPath(JoinPath(JoinPath(*home, ".mozilla"), "native-messaging-hosts"), manifestFileName), true, ""});
  }
#endif
  return manifests;
}

std::string hostManifestText(std::string_view hostPath, bool firefox) {
  JsonWriter w;
  w.BeginObject();
  w.Key("name");
  w.String(kNativeHostName);
  w.Key("description");
  w.String(kProductName);
  w.Key("path");
  w.String(hostPath);
  w.Key("type");
  w.String("stdio");
  // Firefox names the extension by its id, Chromium browsers by its origin, a URL that must end in
  // a slash.
  w.Key(firefox ? "allowed_extensions" : "allowed_origins");
  w.BeginArray();
  w.String(firefox ? std::string(kFirefoxExtensionId) : "chrome-extension://" + std::string(kChromiumExtensionId) + "/");
  w.EndArray();
  w.EndObject();
  return w.Take() + "\n";
}

Result<void> writeBrowserHosts(const std::string& installFolder, const std::string& hostPath) {
  for (const HostManifest& m : browserHostManifests(installFolder)) {
    // A browser's folder may not exist yet, for instance when it was never started.
    if (Result<void> made = platform::CreateFolders(DirName(m.path)); !made) return made.error();
    if (Result<void> written = platform::WriteFile(m.path, hostManifestText(hostPath, m.firefox)); !written) {
      return written.error();
    }
    if (m.registryKey.empty()) continue;
    // The key comes after its file, so it never points to a manifest that has not been written.
    Result<platform::RegistryKey> key = platform::RegistryKey::Create(m.registryKey);
    if (!key) return key.error();
    if (Result<void> set = key->Set(platform::RegistryValue::String("", m.path)); !set) return set.error();
  }
  return {};
}

void removeBrowserHosts(const std::string& installFolder) {
  for (const HostManifest& m : browserHostManifests(installFolder)) {
    (void)platform::RemovePath(m.path);
    // On Windows the shared file is already gone at the second and third entry; that failure is
    // ignored and each key is still deleted.
    if (!m.registryKey.empty()) (void)platform::DeleteRegistryKey(m.registryKey);
  }
}

}  // namespace kelto
