#pragma once

// Opening a downloaded file with the desktop's default program for its type
// ("打开文件"). The path goes to other programs as a single argument, never
// through a shell.

#include <string>

#include "base/error.h"

namespace kelto::platform {

// Opens `path` with the program the desktop associates with its type and
// returns without waiting for that program. Fails, with a message for the
// user, when no program could be started. May take seconds (an opener that
// looks the type up first): call it off the GUI thread.
//
// On Windows the file is marked as coming from the internet first (as
// browsers mark their downloads), so that Windows checks a program before it
// runs.
Result<void> OpenFile(const std::string& path);

}  // namespace kelto::platform
