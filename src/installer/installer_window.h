#pragma once

// The installer window: the install folder, the desktop shortcut choice, the
// install on a worker thread, and the question whether to start the
// downloader.

#include <string>

namespace kelto {

// Shows the window with `folder` in its folder field and runs its event loop
// until the window is closed; returns the program's exit status.
int runGUI(const std::string& folder);

}  // namespace kelto
