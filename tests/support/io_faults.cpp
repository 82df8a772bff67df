#include "support/io_faults.h"

#include <cstdlib>

namespace kelto::testing {

std::vector<std::string> IoFaultsEnvironment(const std::vector<std::string>& settings) {
  // AddressSanitizer wants its runtime first among the libraries; a preload
  // comes before it, which is harmless here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + KELTO_IO_FAULTS_PATH, "ASAN_OPTIONS=" + asanOptions};
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

}  // namespace kelto::testing
