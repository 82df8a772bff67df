/*
 * Gives each object a fresh directory of its own under the system's temporary folder, resolves
 * names against it through file(), and deletes the whole tree on destruction.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/path.h"

namespace kelto::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  for (;;) {
    fs::path candidate = fs::temp_directory_path() /
                         ("kelto-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    // True only when this call made the directory, so a name already taken leads to another try
    // with a new number.
    if (fs::create_directory(candidate, ec)) {
      path_ = PathText(candidate);
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; give the owner write access back.
  for (auto it = fs::recursive_directory_iterator(FsPath(path_), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Comes before the increment that descends into this entry, so a locked folder is opened
    // before it is listed.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(FsPath(path_), ec);
}

std::string TempDir::file(std::string_view name) const { return JoinPath(path_, name); }

std::string TempDir::write(std::string_view name, std::string_view content) const {
  std::string full = file(name);
  // A name like "a/b.txt" gets its folder "a" first.
  fs::create_directories(FsPath(full).parent_path());
  std::ofstream out(FsPath(full), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return full;
}

std::string TempDir::read(std::string_view name) const {
  std::ifstream in(FsPath(file(name)), std::ios::binary);
  std::ostringstream buf;
  // A missing file yields "", just as an empty one does; StandInPrograms::ArgsOf relies on it.
  buf << in.rdbuf();
  return buf.str();
}

bool TempDir::exists(std::string_view name) const {
  std::error_code ec;
  return fs::exists(FsPath(file(name)), ec);
}

}  // namespace kelto::testing
