/*
 * Makes uniquely named files by drawing numbers until an exclusive creation succeeds.
 * CreateTempFileWith supplies the folder and the random source, and CreateNewFileIn runs the loop.
 * Whether a name is free is learned only from WriteNewFile's attempt to create it, which leaves no
 * gap between checking and creating.
 */
#include "platform/temp_file.h"

#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "base/format.h"
#include "base/path.h"

namespace kelto::platform {
namespace {

// Enough to get past names that someone else keeps taking, few enough that a
// folder where every attempt collides ends quickly.
constexpr int kAttempts = 100;

// Each draw changes the one engine that all threads share, hence the lock; it is seeded once, on
// the first call.
uint32_t randomNumber() {
  static std::mutex mu;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard lock(mu);
  return static_cast<uint32_t>(engine());
}

}  // namespace

Result<std::string> CreateNewFileIn(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                    std::string_view content, const std::function<uint32_t()>& draw) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string path = JoinPath(folder, Format("%s%d%s", prefix, draw(), suffix));
    Result<NewFile> made = WriteNewFile(path, content);
    // Only a taken name is worth another draw; other failures, such as a missing folder, end the
    // loop at once.
    if (!made.ok()) return made.error();
    if (*made == NewFile::kCreated) return path;
  }
  return Errorf("create %s: no unused name for %s*%s after %d attempts", folder, prefix, suffix, kAttempts);
}

Result<std::string> CreateTempFileWith(std::string_view prefix, std::string_view suffix, std::string_view content) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return Errorf("temporary folder: %s", ec.message());
  return CreateNewFileIn(PathText(folder), prefix, suffix, content, randomNumber);
}

}  // namespace kelto::platform
