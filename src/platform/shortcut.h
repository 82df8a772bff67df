#pragma once

// Shortcuts to an installed program, as the desktop shows them: a .desktop
// launcher here, a .lnk file on Windows.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto::platform {

struct Shortcut {
  std::string target;       // the program started, a full path
  std::string workingDir;   // the folder it starts in
  std::string icon;         // the file holding the icon (Windows: its first icon)
  std::string description;  // tool tip
  // Links and files dropped on the launcher, or handed to it by another
  // program, are passed to the program (a desktop entry's %U).
  bool passesLinks = false;
  // The window class of the program's window, by which a dock ties the
  // window to the launcher; empty: not said.
  std::string windowClass = "";
};

// The file name of the shortcut called `name` ("name.desktop" here).
std::string ShortcutFileName(std::string_view name);

// Saves the shortcut called `name` into `folder`, creating the folder when it
// is missing and replacing a shortcut of the same name.
Result<void> SaveShortcut(const std::string& folder, std::string_view name, const Shortcut& shortcut);

// Deletes the shortcut called `name` from `folder`; a missing one is no error.
Result<void> DeleteShortcut(const std::string& folder, std::string_view name);

// The desktop entry text of a launcher shown as `name`.
std::string DesktopEntryText(std::string_view name, const Shortcut& shortcut);

}  // namespace kelto::platform
