#pragma once

// A picture of a folder tree, to prove that a download touched nothing
// outside its save folder: compare the pictures before and after.

#include <filesystem>
#include <map>
#include <string>

#include "base/path.h"
#include "platform/files.h"

namespace kelto::testing {

// Every file and folder below `root` with its content, leaving out `skip`
// (the save folder) and whatever lies below it.
inline std::map<std::string, std::string> TreePicture(const std::string& root, const std::string& skip = "") {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> picture;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(FsPath(root), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string path = PathText(it->path());
    if (!skip.empty() && (path == skip || path.starts_with(skip + "/"))) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      picture[path] = "link:" + PathText(fs::read_symlink(it->path()));
    } else if (it->is_directory()) {
      picture[path] = "folder";
    } else {
      Result<std::string> content = platform::ReadFile(path);
      picture[path] = content.ok() ? *content : "unreadable";
    }
  }
  return picture;
}

}  // namespace kelto::testing
