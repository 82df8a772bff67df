#pragma once

// How the installed programs are announced to the desktop: the shortcut in
// the start menu (and on the desktop when wanted) and the uninstall entry of
// the current user. The Windows texts (the PowerShell shortcut script, the
// entry's values) are plain functions so that they are checked on every
// platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/registry.h"

namespace kelto {

// Saves the shortcut to `exePath` (working folder `installFolder`) in the
// start menu and, when asked, on the desktop, replacing shortcuts of the same
// name. Runs on the caller's thread. On Windows through shortcutScript and
// PowerShell, elsewhere as .desktop files.
Result<void> createShortcuts(const std::string& exePath, const std::string& installFolder, bool createDesktopShortcut);

// Creates or opens the uninstall entry and writes its eleven values.
Result<void> writeUninstallRegistry(const std::string& installFolder, const std::string& exePath);

// Writes the UTF-8 byte-order mark and `content` into a new file
// "dudazaz-setup-<number>.ps1" of the system's temporary folder and returns
// its full path. A file left partly written by a failed write stays there.
Result<std::string> writeTempScript(std::string_view content);

// Runs `program` (looked up in PATH) with `args`, its window hidden and its
// standard streams on the null device, and waits for it without a time limit.
// Exit status 0 is success; another gives "exit status N"; a program that
// cannot be started gives the reason.
Result<void> runHidden(const std::string& program, const std::vector<std::string>& args);

// Runs `script` as PowerShell does on Windows: writeTempScript, then
// `powershell` -NoProfile -ExecutionPolicy Bypass -File <file> through
// runHidden; the file is deleted whatever the outcome (best effort) and the
// run's result returned. A script that cannot be written runs nothing.
Result<void> runPowerShellScript(std::string_view script, const std::string& powershell = "powershell");

// `text` with every single quote doubled, PowerShell's rule inside '...'.
// PowerShell also takes the typographic quotes U+2018, U+2019, U+201A and
// U+201B for single quotes: a folder named "It’s" would otherwise end the
// quoted text early and let the rest of the name run as script.
// Each of them is doubled as well.
std::string quotePowerShell(std::string_view text);

// The PowerShell script that saves "Kelto 高速下载器.lnk" in the Programs
// folder and, when `desktop` is set, on the desktop: twelve lines joined by
// line feeds, no line break at the end.
std::string shortcutScript(std::string_view exePath, std::string_view installFolder, bool desktop);

// EstimatedSize in KiB: the downloader's size / 1024 + 1024, or 25600 when its
// size is unknown; kept to 32 bits like the registry's DWORD.
uint32_t estimatedSizeKiB(std::optional<int64_t> appSize);

// The eleven values of the uninstall entry, in the order they are written.
std::vector<platform::RegistryValue> uninstallEntryValues(std::string_view installFolder, std::string_view exePath,
                                                          std::string_view uninstallerPath, uint32_t estimatedSize);

}  // namespace kelto
