#pragma once

// Removing a running program's own file, for an uninstaller that lives in the
// folder it removes.

#include <string>

#include "base/error.h"

namespace kelto::platform {

// Starts a detached helper that deletes the file `self` and then the folder
// `folder` when that is empty, and returns without waiting for it; the helper
// outlives this process. Failures of the helper's steps are not reported.
Result<void> StartSelfDelete(const std::string& self, const std::string& folder);

// Whether `a` and `b` both exist and are the same file or folder, whatever the
// spelling of their paths (links, "..", a trailing separator).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace kelto::platform
