#include "installer/layout.h"
#include "installer/shell_integration.h"
#include "platform/shell_folders.h"
#include "platform/shortcut.h"

namespace kelto {

// Here the shortcuts are .desktop files written directly; the PowerShell
// script is Windows's way.
Result<void> createShortcuts(const std::string& exePath, const std::string& installFolder, bool createDesktopShortcut) {
  platform::Shortcut shortcut{
      .target = exePath, .workingDir = installFolder, .icon = exePath, .description = kProductName};
  Result<std::string> programs = platform::ProgramsMenuDir();
  if (!programs.ok()) return programs.error();
  if (Result<void> saved = platform::SaveShortcut(*programs, kShortcutName, shortcut); !saved.ok()) return saved;
  if (!createDesktopShortcut) return {};
  Result<std::string> desktop = platform::DesktopDir();
  if (!desktop.ok()) return desktop.error();
  return platform::SaveShortcut(*desktop, kShortcutName, shortcut);
}

}  // namespace kelto
