#pragma once

// Whole-file reads and writes with the platform's own error wording
// ("open /a/b: Permission denied"). Paths are UTF-8 text.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto::platform {

Result<std::string> ReadFile(const std::string& path);

// Creates or truncates `path` (mode 0644 where modes exist) and writes `data`.
Result<void> WriteFile(const std::string& path, std::string_view data);

// Creates `path` when missing, never truncating it (mode 0644).
Result<void> TouchFile(const std::string& path);

// Creates the folder and its missing parents (mode 0755).
Result<void> CreateFolders(const std::string& path);

// Renames `from` to `to`, replacing `to`.
Result<void> RenameReplacing(const std::string& from, const std::string& to);

// Deletes a file or an empty folder.
Result<void> RemovePath(const std::string& path);

// The status query of the file system: ok when `path` can be looked up (files
// and folders alike); the error says why not.
struct FileInfo {
  bool isFolder = false;
  int64_t size = 0;
};
Result<FileInfo> StatPath(const std::string& path);

}  // namespace kelto::platform
