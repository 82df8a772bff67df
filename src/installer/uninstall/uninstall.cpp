/*
 * Carries out the uninstallation. runUninstaller finds its own path, derives the install folder
 * from it and the registry through installedDir, asks, and then calls the removal steps in turn.
 * Nothing is deleted before the folder is known and the question answered or skipped by the silent
 * switch. The steps discard their errors, so one failure does not stop the next.
 */
#include "installer/uninstall/uninstall.h"

#include <filesystem>
#include <system_error>

#include "base/path.h"
#include "base/utf8.h"
#include "config/config.h"
#include "installer/layout.h"
#include "installer/uninstall/browser_hosts.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/self_delete.h"
#include "platform/shell_folders.h"
#include "platform/user_folders.h"

namespace kelto {
namespace {

constexpr uint32_t kQuestionFlags = platform::kMbYesNo | platform::kMbIconQuestion | platform::kMbTopmost;
constexpr uint32_t kNoticeFlags = platform::kMbOk | platform::kMbIconInformation | platform::kMbTopmost;

// Simple case folding of the code points that can spell the switch: ASCII
// letters, and U+017F (long s), which folds to "s".
char32_t foldRune(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if (c == 0x017F) return 's';
  return c;
}

// Decodes both texts side by side with separate positions, because equal runes may differ in
// length: U+017F takes two bytes and "s" one, so comparing sizes first would reject a match.
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune ra = DecodeRune(a, i);
    DecodedRune rb = DecodeRune(b, j);
    if (foldRune(ra.codePoint) != foldRune(rb.codePoint)) return false;
    i += ra.size;
    j += rb.size;
  }
  // Both texts must be used up; otherwise "--silent" would match "--silently".
  return i == a.size() && j == b.size();
}

bool exists(const std::string& path) { return platform::StatPath(path).ok(); }

std::string appFileIn(std::string_view folder) { return JoinPath(folder, platform::ProgramFileName(kAppProgram)); }

}  // namespace

bool isSilentSwitch(std::string_view arg) { return equalFold(arg, "--silent") || equalFold(arg, "/silent"); }

std::string confirmationText(std::string_view installFolder) {
  return "确定要卸载 Kelto 高速下载器 吗？\n\n安装位置：" + std::string(installFolder) +
         "\n\n卸载会删除程序文件，但不会删除你已下载的文件。";
}

std::string cannotLocateText(std::string_view errorText) { return "无法定位卸载程序：\n" + std::string(errorText); }

std::string removalScript() {
  // A shortcut that was never made, such as the optional desktop one, raises no error and the loop
  // goes on. The name is spelled out here, so it has to change together with kShortcutName.
  return "$names = @('Kelto 高速下载器.lnk')\n"
         "foreach ($n in $names) {\n"
         "  Remove-Item -Force -ErrorAction SilentlyContinue (Join-Path ([Environment]::GetFolderPath('Desktop')) $n)\n"
         "  Remove-Item -Force -ErrorAction SilentlyContinue (Join-Path ([Environment]::GetFolderPath('Programs')) $n)\n"
         "}";
}

std::string selfDeleteCommand(std::string_view ownPath, std::string_view installFolder) {
  return platform::SelfDeleteCommand(ownPath, installFolder);
}

std::string installedDir(const std::string& ownPath) {
  if (Result<platform::RegistryKey> key = platform::RegistryKey::Open(kUninstallKey); key.ok()) {
    Result<std::string> location = key->GetString(kInstallLocationValue);
    // The recorded folder counts only while the downloader's program is in it, so a stale entry
    // falls through to the uninstaller's own folder.
    if (location.ok() && !location->empty() && exists(appFileIn(*location))) return *location;
  }
  std::string ownFolder = DirName(ownPath);
  if (exists(appFileIn(ownFolder))) return ownFolder;
  return {};
}

void removeAppFiles(const std::string& installFolder, const std::string& ownPath) {
  for (const char* program : {kAppProgram, kNativeHostProgram, kUninstallerProgram}) {
    std::string path = JoinPath(installFolder, platform::ProgramFileName(program));
    // The running uninstaller goes last, through selfDelete. Comparing the
    // files themselves, not path texts, keeps a copy elsewhere whose path
    // differs only in letter case from deleting the installed one's turn.
    if (platform::SameFile(path, ownPath)) continue;
    (void)platform::RemovePath(path);
  }
}

void removeUserConfig() {
  Result<std::string> config = platform::UserConfigDir();
  if (!config.ok()) return;
  std::error_code ec;
  // The overload with ec reports file system errors there instead of throwing, which would end the
  // uninstaller halfway.
  std::filesystem::remove_all(FsPath(JoinPath(*config, kSettingsFolderName)), ec);
}

void selfDelete(const std::string& ownPath, const std::string& installFolder) {
  (void)platform::StartSelfDelete(ownPath, installFolder);
}

int runUninstaller(const std::vector<std::string>& args) {
  bool silent = false;
  // One matching switch anywhere is enough; other arguments are ignored.
  for (const std::string& arg : args) silent = silent || isSilentSwitch(arg);

  Result<std::string> own = platform::CurrentExecutablePath();
  if (!own.ok()) {
    if (!silent) platform::ShowMessageBox(cannotLocateText(own.error().message()), kUninstallCaption, kNoticeFlags);
    return 0;
  }
  // Must come before the removals: it reads the uninstall key and looks for the downloader's
  // program, and both are deleted below.
  std::string folder = installedDir(*own);
  if (folder.empty()) {
    if (!silent) platform::ShowMessageBox(kNotFoundText, kUninstallCaption, kNoticeFlags);
    return 0;
  }
  // Any answer but yes, including a closed box, leaves everything in place.
  if (!silent && platform::ShowMessageBox(confirmationText(folder), kUninstallCaption, kQuestionFlags) != platform::kIdYes) {
    return 0;
  }

  // Every step runs whatever the one before achieved.
  deleteShortcuts();
  (void)platform::DeleteRegistryKey(kUninstallKey);
  // Needs the folder on Windows, where the manifests lie in it; left there, they would keep it
  // from being empty at the end.
  removeBrowserHosts(folder);
  removeAppFiles(folder, *own);
  removeUserConfig();

  // Shown before selfDelete, whose deletion waits for this process to end; an open box would hold
  // it up.
  if (!silent) platform::ShowMessageBox(kDoneText, kUninstallCaption, kNoticeFlags);

  // Run from the install folder, the uninstaller's own file is still there, so file and folder are
  // left to the delayed deletion. Run from elsewhere, removeAppFiles has already tried to delete
  // the installed copy and the folder can go now.
  if (platform::SameFile(DirName(*own), folder)) {
    selfDelete(*own, folder);
  } else {
    (void)platform::RemovePath(folder);  // only an empty folder goes
  }
  return 0;
}

}  // namespace kelto
