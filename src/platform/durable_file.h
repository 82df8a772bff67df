#pragma once

// Writes that are on the storage device when they return, for state that must
// survive a power cut: a progress sidecar is made durable by writing it under
// a temporary name with WriteNewFileSynced and moving it into place with
// RenameDurably. Paths are UTF-8 text.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto::platform {

// Creates `path` anew with `data` (mode 0644 where modes exist) and flushes it
// to the storage device. Whatever lay at `path` (a file left by an
// interrupted write, a symbolic link, a FIFO) is deleted first, never opened
// or followed.
Result<void> WriteNewFileSynced(const std::string& path, std::string_view data);

// Renames `from` to `to`, replacing `to`, and returns once the rename itself
// is on the storage device (the folder's entries flushed).
Result<void> RenameDurably(const std::string& from, const std::string& to);

}  // namespace kelto::platform
