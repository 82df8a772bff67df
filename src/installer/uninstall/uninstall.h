#pragma once

// The uninstaller: finds the installation, asks (unless silent), removes the
// shortcuts, the uninstall entry, the program files and the downloader's
// settings folder, and finally its own file and the emptied install folder.
// Single-threaded; every removal step is best effort.

#include <string>
#include <string_view>
#include <vector>

namespace kelto {

inline constexpr char kUninstallCaption[] = "Kelto 高速下载器 卸载";
inline constexpr char kDoneText[] = "Kelto 高速下载器 已卸载。";
inline constexpr char kNotFoundText[] = "没有找到 Kelto 高速下载器 的安装记录，可能已经卸载。";

// Runs the whole decision tree for the arguments after the program's name;
// returns the exit status (always 0).
int runUninstaller(const std::vector<std::string>& args);

// Whether `arg` is "--silent" or "/silent", letter case ignored.
bool isSilentSwitch(std::string_view arg);

// The install folder: the uninstall entry's InstallLocation while the
// downloader exists there, else the folder of `ownPath` while the downloader
// exists there, else empty.
std::string installedDir(const std::string& ownPath);

// Deletes both shortcuts; failures are ignored. On Windows through
// removalScript and PowerShell, elsewhere the .desktop files directly.
void deleteShortcuts();
// Deletes the program files of `installFolder`, except the running one.
void removeAppFiles(const std::string& installFolder, const std::string& ownPath);
// Deletes the downloader's settings folder with everything in it.
void removeUserConfig();
// Starts the deletion of `ownPath` and then of the emptied `installFolder`,
// after this process; returns at once.
void selfDelete(const std::string& ownPath, const std::string& installFolder);

// The confirmation question for an installation in `installFolder`.
std::string confirmationText(std::string_view installFolder);
// The cannot-locate notice for the system's error text.
std::string cannotLocateText(std::string_view errorText);

// Windows texts, kept here so that they are checked on every platform:
// the PowerShell script that deletes both shortcuts (five lines joined by line
// feeds, no line break at the end) and the command line of the delayed
// self-deletion through cmd.exe.
std::string removalScript();
std::string selfDeleteCommand(std::string_view ownPath, std::string_view installFolder);

}  // namespace kelto
