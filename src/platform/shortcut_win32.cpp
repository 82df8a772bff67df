#include "platform/shortcut.h"

#include "base/path.h"
#include "platform/files.h"

namespace kelto::platform {

std::string ShortcutFileName(std::string_view name) { return std::string(name) + ".lnk"; }

Result<void> SaveShortcut(const std::string& /*folder*/, std::string_view name, const Shortcut& /*shortcut*/) {
  // A .lnk file is a COM object's serialised form; the installer's PowerShell
  // script makes it through WScript.Shell instead.
  return Error("shortcut " + std::string(name) + ": shortcuts are saved by the setup script on Windows");
}

Result<void> DeleteShortcut(const std::string& folder, std::string_view name) {
  std::string path = JoinPath(folder, ShortcutFileName(name));
  if (!StatPath(path).ok()) return {};
  return RemovePath(path);
}

}  // namespace kelto::platform
