#include "platform/reveal.h"

#include "base/path.h"
#include "platform/files.h"
#include "platform/process.h"

namespace kelto::platform {

Result<void> RevealFile(const std::string& path) {
  // Explorer wants backslashes.
  std::string windowsPath = path;
  for (char& c : windowsPath) {
    if (c == '/') c = '\\';
  }
  // Explorer reads its command line by rules of its own: the path must be
  // quoted after "/select,", not the argument as a whole, so the line is
  // built here and passed as it stands. A Windows path holds no double quote.
  Result<FileInfo> info = StatPath(windowsPath);
  std::string commandLine;
  if (info.ok() && !info->isFolder) {
    commandLine = "explorer /select,\"" + windowsPath + "\"";
  } else if (info.ok()) {
    commandLine = "explorer \"" + windowsPath + "\"";
  } else {
    // The file is gone: its folder is the best that can be shown.
    commandLine = "explorer \"" + DirName(windowsPath) + "\"";
  }
  return StartCommandLine("explorer", commandLine);
}

}  // namespace kelto::platform
