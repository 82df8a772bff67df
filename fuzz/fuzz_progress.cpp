// The sidecar reader on any bytes: LoadProgressFile reads a file, so each
// input is written to one file of a private folder first. A record it accepts
// must encode again and read back the same.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "downloader/sidecar/progress.h"
#include "fuzz_check.h"
#include "platform/files.h"

namespace {

std::string sidecarPath() {
  static const std::string path = [] {
    char dir[] = "/tmp/kelto-fuzz-progress-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr);
    static const std::string folder = dir;
    std::atexit([] { std::filesystem::remove_all(folder); });
    return std::string(dir) + "/file.bin.progress.json";
  }();
  return path;
}

bool sameRecord(const kelto::Progress& a, const kelto::Progress& b) {
  if (a.Chunks.size() != b.Chunks.size()) return false;
  for (size_t i = 0; i < a.Chunks.size(); ++i) {
    const auto& x = a.Chunks[i];
    const auto& y = b.Chunks[i];
    if (x.Start != y.Start || x.End != y.End || x.Downloaded != y.Downloaded) return false;
  }
  return a.Version == b.Version && a.URL == b.URL && a.FileName == b.FileName && a.FilePath == b.FilePath &&
         a.FileSize == b.FileSize && a.SupportsRange == b.SupportsRange && a.Threads == b.Threads &&
         a.TotalDownloaded == b.TotalDownloaded && a.ElapsedSeconds == b.ElapsedSeconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = sidecarPath();
  FUZZ_CHECK(kelto::platform::WriteFile(path, std::string(reinterpret_cast<const char*>(data), size)).ok());
  kelto::Result<kelto::Progress> loaded = kelto::LoadProgressFile(path);
  if (!loaded.ok()) return 0;
  std::string encoded = kelto::encodeProgress(*loaded);
  FUZZ_CHECK(kelto::platform::WriteFile(path, encoded).ok());
  kelto::Result<kelto::Progress> again = kelto::LoadProgressFile(path);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(sameRecord(*loaded, *again));
  return 0;
}
