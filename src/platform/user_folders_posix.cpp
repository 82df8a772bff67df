#include "platform/user_folders.h"

#include <cstdlib>

#include "base/format.h"
#include "base/path.h"

namespace kelto::platform {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

Result<std::string> UserConfigDir() {
  // Relative XDG paths are invalid by the XDG rules and are ignored.
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = env("HOME");
  if (home.empty()) return Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return JoinPath(home, ".config");
}

Result<std::string> UserHomeDir() {
  std::string home = env("HOME");
  if (home.empty()) return Error("$HOME is not defined");
  return home;
}

}  // namespace kelto::platform
