/*
 * Works out per-user folders from the environment; it neither creates them nor checks that they
 * exist. Menu entries and icons hang off dataHome, as does the install base unless LOCALAPPDATA is
 * set. The desktop and download folders go through userDir instead, which also looks into
 * user-dirs.dirs.
 */
#include "platform/shell_folders.h"

#include <cstdlib>

#include "base/path.h"
#include "platform/files.h"
#include "platform/user_folders.h"

namespace kelto::platform {
namespace {

// An unset variable and one set to nothing both come back empty, so callers need only one test.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// $XDG_DATA_HOME, else ~/.local/share. Relative XDG paths are invalid by the XDG
// rules and are ignored.
Result<std::string> dataHome() {
  std::string xdg = env("XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = env("HOME");
  if (home.empty()) return Error("neither $XDG_DATA_HOME nor $HOME are defined");
  return JoinPath(home, ".local/share");
}

}  // namespace

Result<std::string> LocalAppDataDir() {
  // Moves the install base alone; menu entries and icons stay under the data folder.
  std::string local = env("LOCALAPPDATA");
  if (!local.empty()) return local;
  return dataHome();
}

Result<std::string> ProgramsMenuDir() {
  Result<std::string> data = dataHome();
  if (!data.ok()) return data.error();
  return JoinPath(*data, "applications");
}

Result<std::string> AppIconFile(std::string_view name) {
  Result<std::string> data = dataHome();
  if (!data.ok()) return data.error();
  return JoinPath(*data, "icons/hicolor/256x256/apps/" + std::string(name) + ".png");
}

namespace {

// A folder of the user's: `key` from the environment, else from the
// user-dirs.dirs file, else `fallback` under $HOME.
Result<std::string> userDir(const char* key, const char* fallback) {
  std::string fromEnv = env(key);
  if (!fromEnv.empty() && fromEnv.front() == '/') return fromEnv;
  // Needed before the file is read, since "$HOME/" in its values is replaced by this.
  std::string home = env("HOME");
  if (home.empty()) return Error("$HOME is not defined");
  // A missing configuration folder, an unreadable file or an absent key is no error: each falls
  // through, so HOME=/home/u gives /home/u/Desktop.
  if (Result<std::string> config = UserConfigDir(); config.ok()) {
    if (Result<std::string> text = ReadFile(JoinPath(*config, "user-dirs.dirs")); text.ok()) {
      std::string dir = UserDirFromUserDirs(*text, key, home);
      if (!dir.empty()) return dir;
    }
  }
  return JoinPath(home, fallback);
}

}  // namespace

Result<std::string> DesktopDir() { return userDir("XDG_DESKTOP_DIR", "Desktop"); }

Result<std::string> DownloadsDir() { return userDir("XDG_DOWNLOAD_DIR", "Downloads"); }

std::string ProgramFileName(std::string_view base) { return std::string(base); }

}  // namespace kelto::platform
