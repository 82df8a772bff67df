#include "platform/user_agent.h"

#include <sys/utsname.h>

namespace kelto::platform {

namespace {

// The machine name a browser built like this program would give.
std::string machine() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7l";
#else
  // Another architecture: the kernel's own name for the machine.
  utsname name{};
  if (uname(&name) == 0 && name.machine[0] != '\0') return name.machine;
  return "unknown";
#endif
}

}  // namespace

const std::string& UserAgent() {
  static const std::string agent = "Mozilla/5.0 (X11; Linux " + machine() + ") KeltoDownloader/1.0";
  return agent;
}

}  // namespace kelto::platform
