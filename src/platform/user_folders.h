#pragma once

// The per-user folders the program keeps its files in. Each platform file
// answers from its own sources: on Windows AppData and USERPROFILE, elsewhere
// the XDG variables and HOME. Paths are UTF-8 text.

#include <string>

#include "base/error.h"

namespace kelto::platform {

// The user's configuration folder (AppData on Windows; $XDG_CONFIG_HOME when it
// is an absolute path, else $HOME/.config). An error when none of them is known.
Result<std::string> UserConfigDir();

// The user's home folder (USERPROFILE on Windows, $HOME elsewhere). An error
// when it is not known.
Result<std::string> UserHomeDir();

// The process's current working folder.
Result<std::string> WorkingDir();

}  // namespace kelto::platform
