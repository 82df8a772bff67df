#include "platform/self_delete.h"

#include <sys/stat.h>

#include "platform/process.h"

namespace kelto::platform {

Result<void> StartSelfDelete(const std::string& self, const std::string& folder) {
  // The script is fixed; the two paths arrive as its positional parameters and
  // are never part of the command text. A running program's file can be
  // unlinked here, so unlike on Windows there is nothing to wait for.
  static constexpr char kScript[] = "rm -f -- \"$1\" 2>/dev/null; rmdir -- \"$2\" 2>/dev/null; exit 0";
  return StartProcess({"/bin/sh", "-c", kScript, "kelto-self-delete", self, folder});
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa{};
  struct stat sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace kelto::platform
