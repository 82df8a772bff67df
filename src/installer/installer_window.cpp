#include "installer/installer_window.h"

#include <cstdio>

namespace kelto {

int runGUI(const std::string&) {
  std::fputs("installer window: not available in this build; use -silent\n", stderr);
  return 1;
}

}  // namespace kelto
