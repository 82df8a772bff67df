#pragma once

// The per-user places a program is installed into and announced in. Windows
// names them LOCALAPPDATA, the Start menu's Programs folder and the Desktop;
// here they are the XDG data folder, its "applications" folder and the XDG
// desktop folder. Paths are UTF-8 text.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto::platform {

// Base folder of per-user program installs: $LOCALAPPDATA when it is set and
// not empty; else the user's data folder ($XDG_DATA_HOME when absolute, else
// $HOME/.local/share). An error when none of them is known.
Result<std::string> LocalAppDataDir();

// Where the user's start-menu entries live: the data folder's "applications"
// ($XDG_DATA_HOME/applications, else $HOME/.local/share/applications).
Result<std::string> ProgramsMenuDir();

// Where the user's icon theme keeps the 256-pixel application icon called
// `name` ($XDG_DATA_HOME/icons/hicolor/256x256/apps/NAME.png), so that a
// shortcut names it by `name`. Windows has no such place (program files
// carry their icons): an error there.
Result<std::string> AppIconFile(std::string_view name);

// The user's desktop folder: XDG_DESKTOP_DIR from the environment or from the
// user-dirs.dirs file of the configuration folder, else $HOME/Desktop.
Result<std::string> DesktopDir();

// The user's download folder: XDG_DOWNLOAD_DIR from the environment or from
// the user-dirs.dirs file of the configuration folder, else $HOME/Downloads;
// on Windows the Downloads known folder. It may not exist yet.
Result<std::string> DownloadsDir();

// The file name of a program called `base`: the name itself here, with ".exe"
// on Windows.
std::string ProgramFileName(std::string_view base);

// The value of XDG_DESKTOP_DIR in the text of a user-dirs.dirs file ("$HOME/"
// at its start replaced by `home`), or empty when the file does not set it to
// an absolute folder.
std::string DesktopDirFromUserDirs(std::string_view userDirsText, std::string_view home);
// The same for any key of the file ("XDG_DOWNLOAD_DIR").
std::string UserDirFromUserDirs(std::string_view userDirsText, std::string_view key, std::string_view home);

}  // namespace kelto::platform
