/*
 * Runs the settings code against real files and real environment variables, both confined to a
 * temporary folder. The fixture redirects the environment before a test body starts, so Load,
 * Save, Default and configPath resolve their folders inside that temporary tree. A test then
 * writes JSON by hand and checks what Load makes of it, or calls Save and compares the bytes on
 * disk. The environment belongs to the whole process, so these tests must not run in parallel
 * threads of one process.
 */
#include "config/config.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/path.h"
#include "support/temp_dir.h"

namespace kelto {
namespace {

using kelto::testing::TempDir;

// Points HOME and XDG_CONFIG_HOME into a temporary folder and restores them.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old values have to be recorded before the setenv calls below. They are copied into
    // strings because the pointer from getenv may stop being valid once the variable changes.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? v : "", v != nullptr});
    }
    setenv("HOME", dir.file("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    // The download folder is made here but the xdg folder is not, so a test can observe that
    // loading creates the settings folder.
    std::filesystem::create_directories(FsPath(dir.file("home/Downloads")));
  }
  void TearDown() override {
    for (const SavedVar& v : saved_) {
      // An unset variable and an empty one are both saved as "", so the flag decides whether to
      // restore the value or remove the variable.
      if (v.set) {
        setenv(v.name, v.value.c_str(), 1);
      } else {
        unsetenv(v.name);
      }
    }
  }

  // Relative to the temporary folder, as dir.write and dir.read take it; downloads() below gives a
  // full path instead, to compare with SavePath.
  std::string settingsFile() const { return "xdg/dudazaz/config.json"; }
  std::string downloads() const { return dir.file("home/Downloads"); }

  TempDir dir;

 private:
  // Holding name as a bare pointer is fine because SetUp stores string literals, which live as
  // long as the program.
  struct SavedVar {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<SavedVar> saved_;
};

// The fallback save folder when no download folder can be used. It is read at the time of the
// call, so it follows the process's current folder.
std::string workingDir() { return PathText(std::filesystem::current_path()); }

TEST_F(ConfigTest, WithoutFileLoadGivesDefaultsAndCreatesTheEmptyFolder) {
  Config c = Load();
  EXPECT_EQ(c.SavePath, downloads());
  EXPECT_EQ(c.Threads, 16);
  ASSERT_TRUE(dir.exists("xdg/dudazaz"));
  // Loading prepares the folder but must not write a settings file of its own.
  EXPECT_TRUE(std::filesystem::is_empty(FsPath(dir.file("xdg/dudazaz"))));

  // A missing download folder is made; one that is a file cannot be.
  std::filesystem::remove(FsPath(downloads()));
  EXPECT_EQ(Load().SavePath, downloads());
  EXPECT_TRUE(std::filesystem::is_directory(FsPath(downloads())));
  std::filesystem::remove(FsPath(downloads()));
  // A plain file now occupies the name, so creating the folder fails and the default falls back to
  // the working folder.
  dir.write("home/Downloads", "a file, not a folder");
  EXPECT_EQ(Default().SavePath, workingDir());
}

// The desktop's own download folder, as xdg-user-dirs names it (a localized
// name), wins over "Downloads", and is made when missing.
TEST_F(ConfigTest, TheDefaultSaveFolderIsTheXdgDownloadFolder) {
  std::filesystem::create_directories(FsPath(dir.file("xdg")));
  // The desktop entry comes first, so taking the first folder in the file would fail. $HOME has to
  // be expanded to the redirected home for the expected path to match.
  dir.write("xdg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  EXPECT_EQ(Default().SavePath, dir.file("home/下载"));
  EXPECT_TRUE(dir.exists("home/下载"));
}

TEST_F(ConfigTest, LoadNormalizesOrFallsBackToDefaults) {
  struct Case {
    const char* json;
    std::string savePath;  // "" stands for the default save folder
    int threads;
  };
  // Two kinds of bad input are told apart. A whole number outside 1 to 64 resets just the thread
  // count: 5000000000 gives 16 and keeps /data/dl. A value of the wrong form, or one too large for
  // 64 bits such as 99999999999999999999, rejects the file, so the save path is lost too. Null and
  // missing keys count as not set, and key names match in either case.
  const Case cases[] = {
      {R"({"save_path": "/data/dl", "threads": 8})", "/data/dl", 8},
      {R"({"save_path": "/data/dl", "threads": 0})", "/data/dl", 16},
      {R"({"save_path": "/data/dl", "threads": -3})", "/data/dl", 16},
      {R"({"save_path": "/data/dl", "threads": 65})", "/data/dl", 16},
      {R"({"save_path": "/data/dl", "threads": 1})", "/data/dl", 1},
      {R"({"save_path": "/data/dl", "threads": 64})", "/data/dl", 64},
      {R"({"save_path": "/data/dl", "threads": 5000000000})", "/data/dl", 16},
      {R"({"save_path": " /data/dl ", "threads": 2})", " /data/dl ", 2},  // not trimmed
      {R"({"save_path": "", "threads": 8})", "", 8},
      {R"({"threads": 8})", "", 8},
      {R"({"save_path": null, "threads": null})", "", 16},
      {R"({"SAVE_PATH": "/data/dl", "Threads": 3, "other": [1, {}]})", "/data/dl", 3},
      {"null", "", 16},
      {" null\n", "", 16},
      // Broken files give the defaults for every field, even a valid save_path.
      {R"({"save_path": "/data/dl", "threads": "8"})", "", 16},
      {R"({"save_path": "/data/dl", "threads": 8.0})", "", 16},
      {R"({"save_path": "/data/dl", "threads": 8e0})", "", 16},
      {R"({"save_path": "/data/dl", "threads": 99999999999999999999})", "", 16},
      {R"({"save_path": 7, "threads": 8})", "", 16},
      {R"({"save_path": "/data/dl", "threads": 8} x)", "", 16},
      {R"({"save_path": "/data/dl", "threads": 8)", "", 16},
      {R"(["/data/dl", 8])", "", 16},
      {"", "", 16},
  };
  for (const Case& c : cases) {
    dir.write(settingsFile(), c.json);
    Config got = Load();
    EXPECT_EQ(got.SavePath, c.savePath.empty() ? downloads() : c.savePath) << c.json;
    EXPECT_EQ(got.Threads, c.threads) << c.json;
  }
}

TEST_F(ConfigTest, SaveNormalizesAndWritesTheExactBytes) {
  Config c{"/data/下载 <a&b>\\x", 100};
  ASSERT_TRUE(c.Save().ok());
  // Save corrects the object itself as well as the file, so the caller sees the values that were
  // stored.
  EXPECT_EQ(c.Threads, 16);
  EXPECT_EQ(dir.read(settingsFile()),
            "{\n"
            "  \"save_path\": \"/data/下载 \\u003ca\\u0026b\\u003e\\\\x\",\n"
            "  \"threads\": 16\n"
            "}");
  Config back = Load();
  EXPECT_EQ(back.SavePath, c.SavePath);
  EXPECT_EQ(back.Threads, 16);

  // An empty path is replaced by the default folder during Save, while the valid thread count of 4
  // survives.
  Config empty{"", 4};
  ASSERT_TRUE(empty.Save().ok());
  EXPECT_EQ(empty.SavePath, downloads());
  EXPECT_EQ(Load().SavePath, downloads());
  EXPECT_EQ(Load().Threads, 4);
}

// The speed limit, the number of downloads at once and the clipboard switch
// came later: a file without them loads their defaults, and a file is written
// with them only when they differ, so older files and readers see no change.
TEST_F(ConfigTest, LaterSettingsAreOptionalAndWrittenOnlyWhenChanged) {
  struct Case {
    const char* json;
    int64_t speedLimit;
    int maxDownloads;
    bool watchClipboard;
    std::string savePath;  // "" stands for the default save folder
    // The initializer lets rows that do not concern the outage wait leave out the last column and
    // still expect the default.
    int64_t outageWait = Config::kDefaultOutageWaitSeconds;
  };
  // Out-of-range numbers reset their own field: a speed limit of -5 becomes 0, and 0 or 11
  // downloads become 5, while 10 is accepted. For the outage wait, 0 is a real setting and is
  // kept, whereas -1 and 99999999 give the default. The limit of 9000000000000 needs more than 32
  // bits.
  const Case cases[] = {
      {R"({"save_path": "/d", "threads": 8})", 0, 5, true, "/d"},
      {R"({"save_path": "/d", "speed_limit": 1048576, "max_downloads": 3, "watch_clipboard": false})", 1048576, 3,
       false, "/d"},
      {R"({"save_path": "/d", "speed_limit": -5, "max_downloads": 0})", 0, 5, true, "/d"},
      {R"({"save_path": "/d", "max_downloads": 11})", 0, 5, true, "/d"},
      {R"({"save_path": "/d", "max_downloads": 10, "speed_limit": 9000000000000})", 9000000000000, 10, true, "/d"},
      {R"({"save_path": "/d", "speed_limit": null, "max_downloads": null, "watch_clipboard": null})", 0, 5, true, "/d"},
      // A broken value breaks the file, as for the older keys.
      {R"({"save_path": "/d", "watch_clipboard": "no"})", 0, 5, true, ""},
      {R"({"save_path": "/d", "speed_limit": 1.5})", 0, 5, true, ""},
      {R"({"save_path": "/d", "outage_wait_seconds": 0})", 0, 5, true, "/d", 0},
      {R"({"save_path": "/d", "outage_wait_seconds": 90})", 0, 5, true, "/d", 90},
      {R"({"save_path": "/d", "outage_wait_seconds": -1})", 0, 5, true, "/d"},
      {R"({"save_path": "/d", "outage_wait_seconds": 99999999})", 0, 5, true, "/d"},
  };
  for (const Case& c : cases) {
    dir.write(settingsFile(), c.json);
    Config got = Load();
    EXPECT_EQ(got.SpeedLimit, c.speedLimit) << c.json;
    EXPECT_EQ(got.MaxDownloads, c.maxDownloads) << c.json;
    EXPECT_EQ(got.WatchClipboard, c.watchClipboard) << c.json;
    EXPECT_EQ(got.OutageWaitSeconds, c.outageWait) << c.json;
    EXPECT_EQ(got.SavePath, c.savePath.empty() ? downloads() : c.savePath) << c.json;
  }

  Config c{"/a", 2};
  c.SpeedLimit = 512 * 1024;
  c.MaxDownloads = 2;
  c.WatchClipboard = false;
  c.OutageWaitSeconds = 60;
  ASSERT_TRUE(c.Save().ok());
  EXPECT_EQ(dir.read(settingsFile()),
            "{\n  \"save_path\": \"/a\",\n  \"threads\": 2,\n  \"speed_limit\": 524288,\n"
            "  \"max_downloads\": 2,\n  \"watch_clipboard\": false,\n  \"outage_wait_seconds\": 60\n}");
  Config back = Load();
  EXPECT_EQ(back.SpeedLimit, 512 * 1024);
  EXPECT_EQ(back.MaxDownloads, 2);
  EXPECT_FALSE(back.WatchClipboard);
  EXPECT_EQ(back.OutageWaitSeconds, 60);

  // Putting the defaults back must make the four optional keys disappear from the file again, not
  // write them with their default values.
  c.SpeedLimit = 0;
  c.MaxDownloads = 5;
  c.WatchClipboard = true;
  c.OutageWaitSeconds = Config::kDefaultOutageWaitSeconds;
  ASSERT_TRUE(c.Save().ok());
  EXPECT_EQ(dir.read(settingsFile()), "{\n  \"save_path\": \"/a\",\n  \"threads\": 2\n}");
}

TEST_F(ConfigTest, SaveReplacesALongerFile) {
  Config c{"/a", 2};
  // The old file has 502 bytes and the new one 39. Overwriting in place without cutting the file
  // would leave spaces and "{}" after the new closing brace.
  dir.write(settingsFile(), std::string(500, ' ') + "{}");
  ASSERT_TRUE(c.Save().ok());
  EXPECT_EQ(dir.read(settingsFile()), "{\n  \"save_path\": \"/a\",\n  \"threads\": 2\n}");
}

TEST_F(ConfigTest, SettingsFolderFollowsTheEnvironment) {
  Result<std::string> path = configPath();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, dir.file("xdg/dudazaz/config.json"));

  // A relative XDG_CONFIG_HOME is not a valid XDG path and is ignored.
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  path = configPath();
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, dir.file("home/.config/dudazaz/config.json"));
  // Nothing else has made this folder, so asking for the path is what creates it.
  EXPECT_TRUE(dir.exists("home/.config/dudazaz"));

  unsetenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset, as the XDG rules require, so the path under HOME is
  // used.
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(*configDir(), dir.file("home/.config/dudazaz"));

  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  // With both variables gone there is no base for a settings folder. configDir and Save report an
  // error, while Load still returns usable values.
  EXPECT_FALSE(configDir().ok());
  Config defaults = Load();  // no settings folder at all: defaults, without HOME the working folder
  EXPECT_EQ(defaults.SavePath, workingDir());
  EXPECT_EQ(defaults.Threads, 16);
  Config c{"/a", 2};
  EXPECT_FALSE(c.Save().ok());
}

TEST_F(ConfigTest, UnwritableSettingsFolderFailsSaveAndLoadsDefaults) {
  dir.write("plain", "x");
  // The parent is a regular file, so the folder cannot be created even by root, whom permission
  // bits would not stop.
  setenv("XDG_CONFIG_HOME", dir.file("plain/below").c_str(), 1);
  Config c{"/a", 2};
  EXPECT_FALSE(c.Save().ok());
  Config got = Load();
  // HOME is still valid here, so the default remains the download folder rather than the working
  // folder.
  EXPECT_EQ(got.SavePath, downloads());
  EXPECT_EQ(got.Threads, 16);
}

}  // namespace
}  // namespace kelto
