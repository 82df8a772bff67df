#include "installer/shell_integration.h"

namespace kelto {

// The shell object that saves .lnk files is reached from a PowerShell script,
// which also finds the user's Programs and Desktop folders itself.
Result<void> createShortcuts(const std::string& exePath, const std::string& installFolder, bool createDesktopShortcut) {
  return runPowerShellScript(shortcutScript(exePath, installFolder, createDesktopShortcut));
}

}  // namespace kelto
