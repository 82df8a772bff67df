#pragma once

// The user's settings: the save folder and the connections per download, kept
// as "config.json" in the "dudazaz" folder of the user configuration folder.
// The main window owns the one record of a run and saves it after each change.

#include <string>

#include "base/error.h"

namespace kelto {

// The settings folder's name inside the user configuration folder; the
// uninstaller deletes it whole.
inline constexpr char kSettingsFolderName[] = "dudazaz";

struct Config {
  std::string SavePath;
  int Threads = 16;  // connections per download, 1..64

  // Threads outside 1..64 becomes 16 (not the nearer bound); an empty SavePath
  // becomes defaultSavePath(). A non-empty path is kept as it is.
  void normalize();
  // Normalizes this record, then writes the file directly (no temporary file).
  Result<void> Save();
};

// The settings folder, created with its missing parents when absent.
Result<std::string> configDir();
// "config.json" in configDir().
Result<std::string> configPath();
// The home folder's "Downloads" when that is a folder, else the working
// folder, else ".". Never fails.
std::string defaultSavePath();

// SavePath = defaultSavePath(), Threads = 16.
Config Default();
// The saved settings, normalized; the defaults when there is no file or it
// cannot be read or decoded (then no value of it survives). Never fails; it
// does create the empty settings folder.
Config Load();

// The settings file's exact JSON text.
std::string encodeConfig(const Config& config);

}  // namespace kelto
