#pragma once

// The install sequence: the carried programs into the install folder, the
// shortcuts, the uninstall entry and the browsers' registration of the
// native-messaging host. Runs on its caller's thread (the main
// thread when silent, a worker thread under the window) and shares nothing.

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto {

// The usual install folder: $LOCALAPPDATA (else the user's data folder) joined
// with Programs/KeltoDownloader; the relative Programs/KeltoDownloader when no
// base is known. Never fails.
std::string defaultInstallDir();

// Installs into `folder` (trimmed of white space; relative to the working
// folder when relative). The first failing step ends the sequence with its
// Chinese message ("创建安装目录失败：..." and so on); nothing is undone.
Result<void> install(std::string_view folder, bool createDesktopShortcut);

// Decompresses the payload entry `entryName` into `targetPath` (truncated or
// created as an executable file). A damaged entry fails and leaves the partly
// written file. The error is the underlying one, without a message of its own.
Result<void> extractPayload(std::string_view entryName, const std::string& targetPath);

// extractPayload for gzip bytes from anywhere.
Result<void> extractGzip(std::span<const unsigned char> gzip, const std::string& targetPath);

// Starts the installed downloader in `workingDir` without waiting and without
// checking that it started.
void launchApp(const std::string& exePath, const std::string& workingDir);

}  // namespace kelto
