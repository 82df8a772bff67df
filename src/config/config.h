#pragma once

// The user's settings, kept as "config.json" in the "dudazaz" folder of the
// user configuration folder: the save folder and the connections per
// download, and four that files of older versions lack (the global speed
// limit, how many downloads run at once, whether links copied elsewhere are
// offered in the link field, how long a lost server is waited for). A file without them loads their defaults, and
// they are written only when they differ from them, so the file of a user
// who never changed them stays exactly as it was.
// The main window owns the one record of a run and saves it after each change.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace kelto {

// The settings folder's name inside the user configuration folder; the
// uninstaller deletes it whole.
inline constexpr char kSettingsFolderName[] = "dudazaz";

struct Config {
  static constexpr int kDefaultMaxDownloads = 5;
  static constexpr int kMaxMaxDownloads = 10;
  static constexpr int64_t kDefaultOutageWaitSeconds = 600;
  static constexpr int64_t kMaxOutageWaitSeconds = 7 * 24 * 3600;

  std::string SavePath;
  int Threads = 16;  // connections per download, 1..64
  // All downloads together, in bytes per second; 0: no limit.
  int64_t SpeedLimit = 0;
  // Downloads that run at once, 1..kMaxMaxDownloads.
  int MaxDownloads = kDefaultMaxDownloads;
  // Links copied in another program are put into the link field when the
  // window gains focus.
  bool WatchClipboard = true;
  // How long a download that lost its server waits for it before it fails,
  // in seconds; 0: it fails at once. Files of older versions lack it.
  int64_t OutageWaitSeconds = kDefaultOutageWaitSeconds;

  // Threads outside 1..64 becomes 16 (not the nearer bound); an empty SavePath
  // becomes defaultSavePath(). A non-empty path is kept as it is. A negative
  // SpeedLimit becomes 0, a MaxDownloads or OutageWaitSeconds out of range
  // the default.
  void normalize();
  // Normalizes this record, then writes the file directly (no temporary file).
  Result<void> Save();
};

// The settings folder, created with its missing parents when absent.
Result<std::string> configDir();
// "config.json" in configDir().
Result<std::string> configPath();
// The user's download folder (XDG_DOWNLOAD_DIR, else the home folder's
// "Downloads"), created when missing; else the working folder, else ".".
// Never fails.
std::string defaultSavePath();

// SavePath = defaultSavePath(), Threads = 16, the others at their defaults.
Config Default();
// The saved settings, normalized; the defaults when there is no file or it
// cannot be read or decoded (then no value of it survives). Never fails; it
// does create the empty settings folder.
Config Load();

// The settings file's exact JSON text.
std::string encodeConfig(const Config& config);

}  // namespace kelto
