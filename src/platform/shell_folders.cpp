#include "platform/shell_folders.h"

#include "base/path.h"
#include "base/strings.h"

namespace kelto::platform {

std::string DesktopDirFromUserDirs(std::string_view userDirsText, std::string_view home) {
  return UserDirFromUserDirs(userDirsText, "XDG_DESKTOP_DIR", home);
}

std::string UserDirFromUserDirs(std::string_view userDirsText, std::string_view key, std::string_view home) {
  // Lines look like XDG_DESKTOP_DIR="$HOME/Desktop"; the file is meant for a
  // shell, but only this form is written by xdg-user-dirs-update.
  const std::string prefix = std::string(key) + "=";
  std::string found;
  for (std::string_view line : Split(userDirsText, '\n')) {
    line = TrimAsciiSpace(line);
    if (!StartsWith(line, prefix)) continue;
    std::string_view value = line.substr(prefix.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string dir;
    if (StartsWith(value, "$HOME/") || value == "$HOME") {
      dir = std::string(home) + std::string(value.substr(5));
    } else if (StartsWith(value, "/")) {
      dir = std::string(value);
    } else {
      continue;
    }
    found = CleanPath(dir);  // the last assignment wins, as in a shell
  }
  return found;
}

}  // namespace kelto::platform
