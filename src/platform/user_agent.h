#pragma once

// The User-Agent the engine sends when the download carries none of its own
// (the browser hand-off sends the browser's): a browser's form naming the
// system it runs on, so that servers which serve browsers only answer it.

#include <string>

namespace kelto::platform {

// "Mozilla/5.0 (Windows NT 10.0; Win64; x64) KeltoDownloader/1.0" on Windows,
// "Mozilla/5.0 (X11; Linux x86_64) KeltoDownloader/1.0" on Linux (the
// architecture the program was built for).
const std::string& UserAgent();

}  // namespace kelto::platform
