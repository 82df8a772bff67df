// The settings reader on any bytes: Load never fails and always hands back a
// usable record. The settings folder is a private one (XDG_CONFIG_HOME).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "fuzz_check.h"
#include "platform/files.h"

namespace {

const std::string& settingsPath() {
  static const std::string path = [] {
    char dir[] = "/tmp/kelto-fuzz-settings-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr);
    static const std::string folder = dir;
    std::atexit([] { std::filesystem::remove_all(folder); });
    FUZZ_CHECK(setenv("XDG_CONFIG_HOME", dir, 1) == 0);
    kelto::Result<std::string> p = kelto::configPath();
    FUZZ_CHECK(p.ok());
    return *p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_CHECK(kelto::platform::WriteFile(settingsPath(), std::string(reinterpret_cast<const char*>(data), size)).ok());
  kelto::Config config = kelto::Load();
  FUZZ_CHECK(config.Threads >= 1 && config.Threads <= 64);
  FUZZ_CHECK(!config.SavePath.empty());
  (void)kelto::encodeConfig(config);
  return 0;
}
