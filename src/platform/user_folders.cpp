/*
 * Asks the standard library for the working folder, using the error_code form so that a failure
 * becomes an Error instead of an exception.
 */
#include "platform/user_folders.h"

#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/path.h"

namespace kelto::platform {

Result<std::string> WorkingDir() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return Errorf("getwd: %s", ec.message());
  return PathText(cwd);
}

}  // namespace kelto::platform
