// The real installer and uninstaller, run in a sandboxed HOME.

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/app_icon.h"
#include "installer/shell_integration.h"
#include "installer/uninstall/uninstall.h"
#include "platform/registry.h"
#include "program_run.h"

namespace kelto {
namespace {

using testing::Eventually;
using testing::Exists;
using testing::ReadText;
using testing::Sandbox;

// The installer writes this key in its own process and the tests open it in theirs, so both must
// reach the same registry store.
constexpr char kKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KeltoDownloader";

// These helpers take the folder as a parameter because the tests install into several places, not
// just the default one.
std::string appIn(const std::string& folder) { return JoinPath(folder, "KeltoDownloader"); }
std::string uninstallerIn(const std::string& folder) { return JoinPath(folder, "卸载"); }
std::string hostIn(const std::string& folder) { return JoinPath(folder, "kelto-native-host"); }

// Where Chrome, Chromium, Edge and Firefox look for the host's manifest.
const char* const kHostManifests[] = {
    "home/.config/google-chrome/NativeMessagingHosts/kelto.downloader.json",
    "home/.config/chromium/NativeMessagingHosts/kelto.downloader.json",
    "home/.config/microsoft-edge/NativeMessagingHosts/kelto.downloader.json",
    "home/.mozilla/native-messaging-hosts/kelto.downloader.json",
};

// Reads the uninstall entry in a fixed order, which must match that of uninstallEntryValues, as
// the two lists are compared element by element. A missing value is left out and a missing key
// gives an empty list, so either shows up as a difference.
std::vector<platform::RegistryValue> entryValues() {
  std::vector<platform::RegistryValue> values;
  Result<platform::RegistryKey> key = platform::RegistryKey::Open(kKey);
  if (!key.ok()) return values;
  for (const char* name : {"DisplayName", "DisplayVersion", "Publisher", "HelpLink", "InstallLocation", "DisplayIcon",
                           "UninstallString", "QuietUninstallString", "NoModify", "NoRepair", "EstimatedSize"}) {
    Result<platform::RegistryValue> value = key->Get(name);
    if (value.ok()) values.push_back(*value);
  }
  return values;
}

// Creates the missing parent folders first, since copy_file does not.
void copyFile(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(FsPath(to).parent_path());
  std::filesystem::copy_file(FsPath(from), FsPath(to), std::filesystem::copy_options::overwrite_existing);
}

// Runs the real programs inside a sandbox. GoogleTest builds a new fixture for each test, so every
// test starts with its own sandbox; installs made within one test share it and overwrite each
// other's shortcuts, entry and manifests.
class InstallProgramsTest : public ::testing::Test {
 protected:
  // A silent install into the default folder that must succeed.
  void installSilently(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {testing::kInstallerProgram, "-silent"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    testing::RunResult run = box.Run(argv);
    // A fatal failure here returns from this helper alone; the calling test goes on to its next
    // statement.
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // Checks a complete installation in the given folder. The shortcut, entry and manifests exist
  // once per user and name the latest folder, so call this right after the install it is meant
  // for.
  void expectInstalledIn(const std::string& folder) {
    EXPECT_EQ(ReadText(appIn(folder)), ReadText(testing::kEmbeddedApp));
    EXPECT_EQ(ReadText(uninstallerIn(folder)), ReadText(testing::kUninstallerProgram));
    struct stat st{};
    ASSERT_EQ(::stat(appIn(folder).c_str(), &st), 0);
    // Compares the full permission bits, so a umask that removed some of them would be noticed.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    int64_t size = static_cast<int64_t>(st.st_size);
    // The size value is the downloader's size in whole KiB plus 1024: a file of 5000000 bytes
    // gives 4882 + 1024 = 5906.
    EXPECT_EQ(entryValues(), uninstallEntryValues(folder, appIn(folder), uninstallerIn(folder),
                                                  static_cast<uint32_t>(size / 1024 + 1024)));
    std::string shortcut = ReadText(box.menuShortcut());
    // The quotes keep a path with a space, such as "chosen place", together as one program name.
    EXPECT_NE(shortcut.find("Exec=\"" + appIn(folder) + "\" %U\n"), std::string::npos) << shortcut;
    EXPECT_NE(shortcut.find("StartupWMClass=KeltoDownloader\n"), std::string::npos) << shortcut;
    EXPECT_NE(shortcut.find("Path=" + folder + "\n"), std::string::npos) << shortcut;
    // The menu entry's icon: the downloader's, by name from the user's icon theme.
    EXPECT_NE(shortcut.find("Icon=kelto-downloader\n"), std::string::npos) << shortcut;
    EXPECT_EQ(ReadText(box.path(kIconPath)), std::string(LargestIcoPng(AppIconIco())));
    EXPECT_EQ(ReadText(hostIn(folder)), ReadText(testing::kEmbeddedNativeHost));
    // Each browser may start the host for our extension only.
    for (const char* manifest : kHostManifests) {
      // Text that is not valid JSON makes parse throw, which GoogleTest reports as a failure of
      // the running test.
      const nlohmann::json m = nlohmann::json::parse(ReadText(box.path(manifest)));
      EXPECT_EQ(m["name"], "kelto.downloader");
      EXPECT_EQ(m["path"], hostIn(folder));
      EXPECT_EQ(m["type"], "stdio");
      // Firefox names permitted extensions by id under allowed_extensions, the Chromium family by
      // origin under allowed_origins. Each manifest must hold its own browser's key and not the
      // other's.
      if (std::string(manifest).find("mozilla") != std::string::npos) {
        EXPECT_EQ(m["allowed_extensions"], nlohmann::json::array({"kelto-downloader@kelto.io"}));
        EXPECT_FALSE(m.contains("allowed_origins"));
      } else {
        EXPECT_EQ(m["allowed_origins"], nlohmann::json::array({"chrome-extension://jnelblmhdofeiikgeejjipkjclfgihhf/"}));
        EXPECT_FALSE(m.contains("allowed_extensions"));
      }
    }
  }

  // Relative to the sandbox's root, and shared with the uninstall tests, which check that the icon
  // is gone.
  static constexpr char kIconPath[] = "home/.local/share/icons/hicolor/256x256/apps/kelto-downloader.png";

  Sandbox box;
};

TEST_F(InstallProgramsTest, SilentInstallWritesProgramsShortcutsAndEntryQuietly) {
  testing::RunResult run = box.Run({testing::kInstallerProgram, "-silent"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  expectInstalledIn(box.installDir());
  // The desktop shortcut has the same text as the menu one, so the checks on the menu shortcut
  // cover both.
  EXPECT_EQ(ReadText(box.desktopShortcut()), ReadText(box.menuShortcut()));
}

TEST_F(InstallProgramsTest, NoDesktopMakesOnlyTheMenuShortcut) {
  installSilently({"-no-desktop"});
  EXPECT_TRUE(Exists(box.menuShortcut()));
  EXPECT_FALSE(Exists(box.desktopShortcut()));
}

TEST_F(InstallProgramsTest, FolderFromOptionEnvironmentOrWorkingFolder) {
  std::string chosen = box.path("chosen place");
  // Spaces and tabs around the folder are trimmed, while the space inside "chosen place" stays.
  ASSERT_EQ(box.Run({testing::kInstallerProgram, "--silent", "--dir", "  " + chosen + "\t"}).status, 0);
  expectInstalledIn(chosen);

  // A folder of blanks counts as none given, so the installer falls back to LOCALAPPDATA and adds
  // Programs/KeltoDownloader below it.
  ASSERT_EQ(box.Run({testing::kInstallerProgram, "-silent", "-dir=   "}, {"LOCALAPPDATA=" + box.path("local")}).status,
            0);
  expectInstalledIn(box.path("local/Programs/KeltoDownloader"));

  // A relative folder lies below the working folder and is recorded absolute,
  // so that the shortcuts and the entry work from anywhere.
  std::filesystem::create_directories(FsPath(box.path("work")));
  ASSERT_EQ(box.Run({testing::kInstallerProgram, "-silent", "-dir", "rel/k"}, {}, box.path("work")).status, 0);
  expectInstalledIn(box.path("work/rel/k"));
}

// Spoils the program, the entry and the menu shortcut, then installs again: what the installer
// owns is replaced, and a file it does not know stays.
TEST_F(InstallProgramsTest, SecondInstallOverwritesAndKeepsOtherFiles) {
  installSilently();
  std::string folder = box.installDir();
  box.dir().write("home/.local/share/Programs/KeltoDownloader/KeltoDownloader", "damaged");
  box.dir().write("home/.local/share/Programs/KeltoDownloader/mine.txt", "user data");
  // Changes one value and leaves the key in place, so the second install has to overwrite an
  // existing entry.
  ASSERT_TRUE(platform::RegistryKey::Open(kKey)->Set(platform::RegistryValue::String("DisplayName", "old")).ok());
  box.dir().write("home/.local/share/applications/Kelto 高速下载器.desktop", "stale");

  installSilently();
  expectInstalledIn(folder);
  EXPECT_EQ(ReadText(JoinPath(folder, "mine.txt")), "user data");
}

TEST_F(InstallProgramsTest, UncreatableFolderFailsWithOneLine) {
  box.dir().write("file", "a regular file");
  // "file" is a regular file, so no folder can be created below it.
  std::string folder = box.path("file/sub");
  testing::RunResult run = box.Run({testing::kInstallerProgram, "-silent", "-dir", folder});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("创建安装目录失败：", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(folder), std::string::npos) << run.err;
  // One newline in total, together with the one at the end, means a single complete line.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
  // The folder is created before the shortcuts and the entry, so this failure must leave neither
  // behind.
  EXPECT_FALSE(Exists(box.menuShortcut()));
  EXPECT_FALSE(platform::RegistryKey::Open(kKey).ok());
}

// Both endings come before any installation: a wrong option gives status 2, help gives 0. The
// usage goes to standard error even when it was asked for.
TEST_F(InstallProgramsTest, CommandLineStatuses) {
  testing::RunResult wrong = box.Run({testing::kInstallerProgram, "-Silent"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.err.rfind("flag provided but not defined: -Silent\nUsage of installer:\n", 0), 0u) << wrong.err;
  EXPECT_FALSE(Exists(box.installDir()));

  testing::RunResult help = box.Run({testing::kInstallerProgram, "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "");
  EXPECT_NE(help.err.find("  -silent\n    \t静默安装（不显示界面）\n"), std::string::npos) << help.err;
  EXPECT_FALSE(Exists(box.installDir()));
}

// Each test here starts from a finished silent install with a settings file beside it, then runs
// the uninstaller and checks for one of two end states: removed or untouched.
class UninstallProgramTest : public InstallProgramsTest {
 protected:
  // If the install fails, GoogleTest does not run the test's body, so the uninstaller is not tried
  // on a half-made state.
  void SetUp() override {
    installSilently();
    box.dir().write("home/.config/dudazaz/config.json", "{}");
  }

  // Says nothing about the uninstaller or the install folder itself, since a running uninstaller
  // cannot be expected to have removed its own folder by the time it exits. Tests check those
  // separately.
  void expectNothingLeft() {
    EXPECT_FALSE(Exists(box.menuShortcut()));
    EXPECT_FALSE(Exists(box.desktopShortcut()));
    EXPECT_FALSE(platform::RegistryKey::Open(kKey).ok());
    EXPECT_FALSE(Exists(appIn(box.installDir())));
    EXPECT_FALSE(Exists(box.settingsDir()));
    EXPECT_FALSE(Exists(box.path(kIconPath)));
    EXPECT_FALSE(Exists(hostIn(box.installDir())));
    for (const char* manifest : kHostManifests) EXPECT_FALSE(Exists(box.path(manifest))) << manifest;
    // The folder above the settings belongs to other programs too, so it has to stay.
    EXPECT_TRUE(Exists(box.path("home/.config")));
  }

  // Tests for presence, not contents, so a test may alter the entry beforehand and still use it.
  void expectUntouched() {
    EXPECT_TRUE(Exists(box.menuShortcut()));
    EXPECT_TRUE(Exists(box.desktopShortcut()));
    EXPECT_TRUE(platform::RegistryKey::Open(kKey).ok());
    EXPECT_TRUE(Exists(appIn(box.installDir())));
    EXPECT_TRUE(Exists(uninstallerIn(box.installDir())));
    EXPECT_TRUE(Exists(box.settingsDir()));
    for (const char* manifest : kHostManifests) EXPECT_TRUE(Exists(box.path(manifest))) << manifest;
  }
};

TEST_F(UninstallProgramTest, SilentUninstallRemovesEverythingAndItself) {
  for (const char* silent : {"--silent", "/SILENT"}) {
    // The unrelated first argument shows that the silent switch is found in a later position; the
    // loop covers two spellings of it.
    testing::RunResult run = box.Run({uninstallerIn(box.installDir()), "other", silent});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "") << silent;
    expectNothingLeft();
    // Waits for the delayed removal before installing again; otherwise it could hit the new
    // installation in the same folder.
    EXPECT_TRUE(Eventually([&] { return !Exists(box.installDir()); })) << silent;

    // Restores what SetUp made, so the second spelling starts from the same state as the first.
    installSilently();
    box.dir().write("home/.config/dudazaz/config.json", "{}");
  }
}

// The install folder is removed only when nothing else is left in it: the program files go, but
// the saved download keeps its folder alive.
TEST_F(UninstallProgramTest, UserFilesSurviveWithTheirFolder) {
  box.dir().write("home/.local/share/Programs/KeltoDownloader/downloads/movie.mkv", "saved");
  EXPECT_EQ(box.Run({uninstallerIn(box.installDir()), "--silent"}).status, 0);
  expectNothingLeft();
  EXPECT_TRUE(Eventually([&] { return !Exists(uninstallerIn(box.installDir())); }));
  EXPECT_EQ(ReadText(JoinPath(box.installDir(), "downloads/movie.mkv")), "saved");
}

// Run from elsewhere, the uninstaller has no downloader beside it and finds the installation
// through the registry entry. Its own copy is not part of the installation and is kept.
TEST_F(UninstallProgramTest, CopyOutsideTheFolderRemovesTheInstallationAndStays) {
  std::string copy = box.path("elsewhere/卸载");
  copyFile(testing::kUninstallerProgram, copy);
  EXPECT_EQ(box.Run({copy, "--silent"}).status, 0);
  expectNothingLeft();
  EXPECT_FALSE(Exists(box.installDir()));  // removed at once, not by the delayed helper
  EXPECT_TRUE(Exists(copy));
}

TEST_F(UninstallProgramTest, EntryGoneButDownloaderBesideTheUninstaller) {
  // Without the entry, the uninstaller has to recognise the installation by the downloader lying
  // in its own folder.
  ASSERT_TRUE(platform::DeleteRegistryKey(kKey).ok());
  EXPECT_EQ(box.Run({uninstallerIn(box.installDir()), "--silent"}).status, 0);
  expectNothingLeft();
  EXPECT_TRUE(Eventually([&] { return !Exists(box.installDir()); }));
}

TEST_F(UninstallProgramTest, DeclinedQuestionChangesNothing) {
  // No display and no terminal: the question goes to standard error and the
  // answer is No.
  testing::RunResult run = box.Run({uninstallerIn(box.installDir())});
  // A declined question is a normal ending, so the status is 0 and not an error.
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find(confirmationText(box.installDir())), std::string::npos) << run.err;
  expectUntouched();
}

// Both ways of finding the installation fail here, and even the shortcuts and settings that do
// exist must be left alone.
TEST_F(UninstallProgramTest, NoInstallationFoundChangesNothing) {
  // The entry names a folder without the downloader, and the uninstaller lies
  // elsewhere.
  ASSERT_TRUE(platform::RegistryKey::Open(kKey)->Set(platform::RegistryValue::String("InstallLocation", box.path("gone")))
                  .ok());
  std::string copy = box.path("elsewhere/卸载");
  copyFile(testing::kUninstallerProgram, copy);
  for (bool silent : {true, false}) {
    testing::RunResult run = silent ? box.Run({copy, "--silent"}) : box.Run({copy});
    EXPECT_EQ(run.status, 0);
    // Silent mode prints nothing. Otherwise the notice goes to standard error, caption first and
    // then the text, each on its own line; the status is 0 in both modes.
    EXPECT_EQ(run.err, silent ? "" : std::string(kUninstallCaption) + "\n" + kNotFoundText + "\n");
    expectUntouched();
    EXPECT_TRUE(Exists(copy));
  }
}

}  // namespace
}  // namespace kelto
