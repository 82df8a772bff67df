#pragma once

// The names that bind the installer and the uninstaller: the two program
// files of the install folder, the shortcut and the uninstall entry. Nothing
// else is shared between the two programs.

#include "base/version.h"

namespace kelto {

inline constexpr char kProductName[] = "Kelto 高速下载器";
inline constexpr const char* kProductVersion = kVersion;

// Program files of the install folder, without the platform's suffix (see
// platform::ProgramFileName): "KeltoDownloader.exe" and "卸载.exe" on Windows.
inline constexpr char kAppProgram[] = "KeltoDownloader";
inline constexpr char kUninstallerProgram[] = "卸载";
// The browsers' native-messaging host, installed beside them.
inline constexpr char kNativeHostProgram[] = "kelto-native-host";

// The native-messaging host as the browsers know it, and the one extension
// each browser lets talk to it: in the Chromium family the id its manifest's
// key fixes, in Firefox the id its manifest gives.
inline constexpr char kNativeHostName[] = "kelto.downloader";
inline constexpr char kChromiumExtensionId[] = "jnelblmhdofeiikgeejjipkjclfgihhf";
inline constexpr char kFirefoxExtensionId[] = "kelto-downloader@kelto.io";

// The shortcut in the start menu and on the desktop (see platform::ShortcutFileName).
inline constexpr char kShortcutName[] = "Kelto 高速下载器";

// The name of the downloader's icon in the desktop's icon theme (the
// shortcut's Icon= on Linux; on Windows the program file carries it).
inline constexpr char kIconName[] = "kelto-downloader";

// The uninstall entry under the current user's hive.
inline constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KeltoDownloader";
inline constexpr char kInstallLocationValue[] = "InstallLocation";

}  // namespace kelto
