#include "base/path.h"
#include "gui/app_icon.h"
#include "installer/layout.h"
#include "installer/shell_integration.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/shell_folders.h"
#include "platform/shortcut.h"

namespace kelto {

// Here the shortcuts are .desktop files written directly; the PowerShell
// script is Windows's way. Their icon is the downloader's, installed as a PNG
// into the user's icon theme, where desktops look for it by name.
Result<void> createShortcuts(const std::string& exePath, const std::string& installFolder, bool createDesktopShortcut) {
  Result<std::string> programs = platform::ProgramsMenuDir();
  if (!programs.ok()) return programs.error();
  Result<std::string> icon = platform::AppIconFile(kIconName);
  if (!icon.ok()) return icon.error();
  if (Result<void> made = platform::CreateFolders(DirName(*icon)); !made.ok()) return made.error();
  if (Result<void> saved = platform::WriteFileAtomically(*icon, std::string(LargestIcoPng(AppIconIco())), 0644);
      !saved.ok()) {
    return saved.error();
  }
  platform::Shortcut shortcut{.target = exePath,
                              .workingDir = installFolder,
                              .icon = kIconName,
                              .description = kProductName,
                              .passesLinks = true,
                              .windowClass = kAppProgram};  // the downloader names its window class after itself
  if (Result<void> saved = platform::SaveShortcut(*programs, kShortcutName, shortcut); !saved.ok()) return saved;
  if (!createDesktopShortcut) return {};
  Result<std::string> desktop = platform::DesktopDir();
  if (!desktop.ok()) return desktop.error();
  return platform::SaveShortcut(*desktop, kShortcutName, shortcut);
}

}  // namespace kelto
