#pragma once

// Showing a file in the desktop's file manager, selected, without waiting for
// the file manager. Paths are UTF-8 text and go to other programs as single
// arguments, never through a shell.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto::platform {

// Opens the folder of `path` with the file selected. Where no file manager
// can select files, opens the folder instead. Fails, with a message for the
// user, when no file manager can be reached. May take seconds (a file manager
// that starts first): call it off the GUI thread.
Result<void> RevealFile(const std::string& path);

// The "file://" URI of an absolute path: bytes outside the unreserved set
// (letters, digits, "-._~") and "/" are percent-encoded, so the URI carries no
// quote, blank or backslash.
std::string FileURI(std::string_view absolutePath);

}  // namespace kelto::platform
