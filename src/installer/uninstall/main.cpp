// The uninstaller's entry: "卸载" in the install folder, started by the user or
// through the uninstall entry, optionally with "--silent".

#include <string>
#include <vector>

#include "installer/uninstall/uninstall.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kelto::runUninstaller(args);
}
