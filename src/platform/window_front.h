#pragma once

// Another program's window brought to the user: the second start of the
// downloader shows the window of the one that runs.

#include <string>

namespace kelto::platform {

// Brings the top-level window titled exactly `title` to the front, restoring
// it when it is minimized or hidden. False when no window system answers or
// no such window is found.
bool BringWindowToFront(const std::string& title);

}  // namespace kelto::platform
