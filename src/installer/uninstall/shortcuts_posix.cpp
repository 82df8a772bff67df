/*
 * Deletes the shortcuts and then their icon; each location is looked up on its own, so a failed
 * lookup of one does not keep the others from being cleaned.
 */
#include "installer/layout.h"
#include "installer/uninstall/uninstall.h"
#include "platform/files.h"
#include "platform/shell_folders.h"
#include "platform/shortcut.h"

namespace kelto {

void deleteShortcuts() {
  if (Result<std::string> programs = platform::ProgramsMenuDir(); programs.ok()) {
    (void)platform::DeleteShortcut(*programs, kShortcutName);
  }
  if (Result<std::string> desktop = platform::DesktopDir(); desktop.ok()) {
    (void)platform::DeleteShortcut(*desktop, kShortcutName);
  }
  // The shortcuts' icon, installed with them.
  if (Result<std::string> icon = platform::AppIconFile(kIconName); icon.ok() && platform::StatPath(*icon).ok()) {
    (void)platform::RemovePath(*icon);
  }
}

}  // namespace kelto
