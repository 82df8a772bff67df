#pragma once

// New files with generated names, for scripts that another program reads and
// that are deleted after it has run. A file is always created new, never
// opened: an existing file of the same name, maybe planted by someone else,
// is neither read, written nor replaced.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto::platform {

// The three bytes that mark UTF-8 text for programs that would otherwise read
// it in the ANSI code page (PowerShell does).
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The outcome of one exclusive creation.
enum class NewFile { kCreated, kNameTaken };

// Creates `path` only when no entry of that name exists (mode 0600 where modes
// exist), writes `content` and closes it. kNameTaken when the name exists, and
// then nothing was touched. A failed write leaves the partly written file.
Result<NewFile> WriteNewFile(const std::string& path, std::string_view content);

// Makes a new file in `folder` named `prefix`, a decimal number from `draw`
// and `suffix`, written with `content` like WriteNewFile; a name that is taken
// is drawn again, a limited number of times. Returns the file's path.
Result<std::string> CreateNewFileIn(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                    std::string_view content, const std::function<uint32_t()>& draw);

// CreateNewFileIn for the system's temporary folder (%TEMP% on Windows,
// $TMPDIR or /tmp elsewhere) with random numbers. Returns the full path.
Result<std::string> CreateTempFileWith(std::string_view prefix, std::string_view suffix, std::string_view content);

}  // namespace kelto::platform
