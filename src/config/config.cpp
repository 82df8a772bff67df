/*
 * Loads the user's settings from a JSON file and saves them again. Load starts from Default, lays
 * the file's fields over it and normalizes the result; Save normalizes as well, so both directions
 * keep the same ranges. Both get the file's path from configPath, which creates the settings
 * folder on the way.
 */
#include "config/config.h"

#include <cstdint>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "platform/files.h"
#include "platform/shell_folders.h"
#include "platform/user_folders.h"

namespace kelto {
namespace {

constexpr int kDefaultThreads = 16;

}  // namespace

void Config::normalize() {
  if (Threads < 1 || Threads > 64) Threads = kDefaultThreads;
  // The download folder is looked up, and perhaps created, only when no path is set.
  if (SavePath.empty()) SavePath = defaultSavePath();
  if (SpeedLimit < 0) SpeedLimit = 0;
  if (MaxDownloads < 1 || MaxDownloads > kMaxMaxDownloads) MaxDownloads = kDefaultMaxDownloads;
  if (OutageWaitSeconds < 0 || OutageWaitSeconds > kMaxOutageWaitSeconds) OutageWaitSeconds = kDefaultOutageWaitSeconds;
}

Result<std::string> configDir() {
  Result<std::string> base = platform::UserConfigDir();
  if (!base) return base.error();
  std::string dir = JoinPath(*base, kSettingsFolderName);
  if (Result<void> r = platform::CreateFolders(dir); !r) return r.error();
  return dir;
}

Result<std::string> configPath() {
  Result<std::string> dir = configDir();
  if (!dir) return dir.error();
  return JoinPath(*dir, "config.json");
}

std::string defaultSavePath() {
  // The user's download folder, made when it is missing (a fresh account,
  // a desktop without one); the working folder only when it cannot be.
  if (Result<std::string> downloads = platform::DownloadsDir(); downloads) {
    Result<platform::FileInfo> info = platform::StatPath(*downloads);
    if (info && info->isFolder) return *downloads;
    // Created only when StatPath found nothing to report; if something other than a folder stands
    // at that path, it is left alone and the working folder is used.
    if (!info && platform::CreateFolders(*downloads).ok()) return *downloads;
  }
  if (Result<std::string> cwd = platform::WorkingDir(); cwd) return *cwd;
  return ".";
}

Config Default() {
  Config config;
  // A plain Config has an empty SavePath; filling it can touch the disk, which is why encodeConfig
  // compares against a plain Config instead of Default().
  config.SavePath = defaultSavePath();
  config.Threads = kDefaultThreads;
  return config;
}

std::string encodeConfig(const Config& config) {
  JsonWriter w;
  w.BeginObject();
  w.Key("save_path");
  w.String(config.SavePath);
  w.Key("threads");
  w.Int(config.Threads);
  // Written only when changed: older versions' files stay byte for byte.
  const Config defaults;
  // A key left out here is loaded with the default of the program that reads it. Changing a
  // default in Config therefore changes the setting for users whose file lacks the key.
  if (config.SpeedLimit != defaults.SpeedLimit) {
    w.Key("speed_limit");
    w.Int(config.SpeedLimit);
  }
  if (config.MaxDownloads != defaults.MaxDownloads) {
    w.Key("max_downloads");
    w.Int(config.MaxDownloads);
  }
  if (config.WatchClipboard != defaults.WatchClipboard) {
    w.Key("watch_clipboard");
    w.Bool(config.WatchClipboard);
  }
  if (config.OutageWaitSeconds != defaults.OutageWaitSeconds) {
    w.Key("outage_wait_seconds");
    w.Int(config.OutageWaitSeconds);
  }
  w.EndObject();
  return w.Take();
}

Config Load() {
  // Fields missing from the file keep these values, and a missing path or unreadable file returns
  // them unchanged.
  Config config = Default();
  Result<std::string> path = configPath();
  if (!path) return config;
  Result<std::string> data = platform::ReadFile(*path);
  if (!data) return config;

  // Threads is read 64 bits wide so that a huge count is merely out of 1..64
  // (and normalized) rather than a decode failure that would drop save_path.
  int64_t threads = config.Threads;
  int64_t maxDownloads = config.MaxDownloads;
  Result<void> decoded = DecodeJsonObject(*data, [&](JsonFields& f) {
    f.String("save_path", config.SavePath);
    f.Int64("threads", threads);
    f.Int64("speed_limit", config.SpeedLimit);
    f.Int64("max_downloads", maxDownloads);
    f.Bool("watch_clipboard", config.WatchClipboard);
    f.Int64("outage_wait_seconds", config.OutageWaitSeconds);
  });
  // Decoding may have filled some fields of config before it failed, so a fresh record is returned
  // rather than a half-read one.
  if (!decoded) return Default();
  // The range is checked before narrowing: 4294967300 cast to a 32-bit int would usually become 4
  // and pass as valid. The 0 stored instead is out of range, so normalize() turns it into 16;
  // MaxDownloads below takes the same route to 5.
  config.Threads = threads >= 1 && threads <= 64 ? static_cast<int>(threads) : 0;
  config.MaxDownloads = maxDownloads >= 1 && maxDownloads <= Config::kMaxMaxDownloads ? static_cast<int>(maxDownloads) : 0;
  config.normalize();
  return config;
}

Result<void> Config::Save() {
  // This changes the caller's own record, which stays corrected even when the write below fails.
  normalize();
  Result<std::string> path = configPath();
  if (!path) return path.error();
  return platform::WriteFile(*path, encodeConfig(*this));
}

}  // namespace kelto
