#pragma once

// Local file names for downloads: taken from the server's Content-Disposition
// or from the link, cleaned of what Windows forbids in a name, shortened to
// 180 code points, and numbered when the path or the progress files of an
// unfinished download at that path already exist.
//
// No state of their own: every function may be called from any thread.
// pathTaken and uniqueFilePath look at the file system and reserve nothing.

#include <functional>
#include <string>
#include <string_view>

#include "net/response_head.h"

namespace kelto {

inline constexpr std::string_view kFallbackFileName = "download.bin";

// The cleaned name from the answer's Content-Disposition, else from the last
// element of its final address (or of `link` when it has none), else
// "download.bin". Empty when cleaning leaves nothing of a name that was given.
std::string extractFileName(const ResponseHead& head, std::string_view link);

// The raw last element of the link's path, percent-decoded once more, or
// "download.bin" when the link names none. Not cleaned: it may hold anything,
// separators included.
std::string fileNameFromURL(std::string_view link);

// `name` without white space, dots and blanks at its ends, with each character
// that Windows forbids (<>:"/\|?* and U+0000..U+001F) replaced by "_", and cut
// to 180 code points keeping an extension of up to 20. Possibly empty. The
// result never holds a separator and is never "." or "..".
std::string sanitizeFileName(std::string_view name);

// A path in `folder` for the cleaned, non-empty `name` whose data file and
// progress files are all free: "name", then "stem (1).ext" .. "stem (999).ext",
// then "stem-<nanoseconds since 1970>.ext" without checking.
std::string uniqueFilePath(std::string_view folder, std::string_view name);
// The same, also passing over every path for which `alsoTaken` is true (the
// paths of other downloads that have not written anything yet).
std::string uniqueFilePath(std::string_view folder, std::string_view name,
                           const std::function<bool(const std::string&)>& alsoTaken);

// True when `path` or one of its progress files exists (folders count too);
// any failure of the status query counts as free.
bool pathTaken(const std::string& path);

}  // namespace kelto
