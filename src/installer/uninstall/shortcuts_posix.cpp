#include "installer/layout.h"
#include "installer/uninstall/uninstall.h"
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
}

}  // namespace kelto
