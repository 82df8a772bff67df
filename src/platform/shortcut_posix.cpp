/*
 * Keeps a launcher as a .desktop file; saving and deleting build its path the same way, so a
 * shortcut is found again only by the same folder and name.
 */
#include "platform/shortcut.h"

#include <cerrno>

#include "base/path.h"
#include "platform/files.h"
#include "platform/output_file.h"

namespace kelto::platform {

std::string ShortcutFileName(std::string_view name) { return std::string(name) + ".desktop"; }

Result<void> SaveShortcut(const std::string& folder, std::string_view name, const Shortcut& shortcut) {
  if (Result<void> made = CreateFolders(folder); !made.ok()) return made.error();
  // Launchers on the desktop must be executable before file managers start them.
  return WriteFileAtomically(JoinPath(folder, ShortcutFileName(name)), DesktopEntryText(name, shortcut), 0755);
}

Result<void> DeleteShortcut(const std::string& folder, std::string_view name) {
  std::string path = JoinPath(folder, ShortcutFileName(name));
  // A failed StatPath counts as already gone, so deleting a second time succeeds.
  if (!StatPath(path).ok()) return {};
  return RemovePath(path);
}

}  // namespace kelto::platform
