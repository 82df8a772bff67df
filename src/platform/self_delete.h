#pragma once

// Removing a running program's own file, for an uninstaller that lives in the
// folder it removes.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto::platform {

// Starts a detached helper that deletes the file `self` and then the folder
// `folder` when that is empty, and returns without waiting for it; the helper
// outlives this process. Failures of the helper's steps are not reported.
Result<void> StartSelfDelete(const std::string& self, const std::string& folder);

// The Windows helper's command line, read by cmd.exe: a pause of about a
// second (two pings of the loopback address) so that the program has ended,
// then the forced deletion of `self`, then the removal of `folder` when it is
// empty, with error texts discarded. Paths cannot hold a double quote on
// Windows, so quoting them is enough.
std::string SelfDeleteCommand(std::string_view self, std::string_view folder);

// Whether `a` and `b` both exist and are the same file or folder, whatever the
// spelling of their paths (links, "..", a trailing separator).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace kelto::platform
