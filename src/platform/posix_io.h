#pragma once

// Helpers shared by the POSIX file code: the platform's error wording
// ("open /a/b: Permission denied") and a write of a whole buffer.

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto::platform {

// The error of system call `op` on `path`, failed with errno `err`.
Error SysError(const char* op, const std::string& path, int err);

// Writes all of `data` to the descriptor `fd`, continuing after short writes
// and interruptions; the error names `path`.
Result<void> WriteAll(int fd, const std::string& path, std::string_view data);

}  // namespace kelto::platform
