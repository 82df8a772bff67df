#include "platform/shell_folders.h"

#include "base/path.h"
#include "base/strings.h"

namespace kelto::platform {

std::string DesktopDirFromUserDirs(std::string_view userDirsText, std::string_view home) {
  // Lines look like XDG_DESKTOP_DIR="$HOME/Desktop"; the file is meant for a
  // shell, but only this form is written by xdg-user-dirs-update.
  std::string found;
  for (std::string_view line : Split(userDirsText, '\n')) {
    line = TrimAsciiSpace(line);
    constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
    if (!StartsWith(line, kKey)) continue;
    std::string_view value = line.substr(kKey.size());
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
