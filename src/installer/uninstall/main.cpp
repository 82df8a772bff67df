// The uninstaller's entry: "卸载" in the install folder, started by the user or
// through the uninstall entry, optionally with "--silent".

#include <string>
#include <vector>

#include "installer/uninstall/uninstall.h"
#include "platform/arguments.h"

int main(int argc, char** argv) {
  std::vector<std::string> all = kelto::platform::CommandLineArguments(argc, argv);
  std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
  return kelto::runUninstaller(args);
}
