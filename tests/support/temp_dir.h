#pragma once

// A fresh folder under the system's temporary folder, deleted with everything
// in it when the object goes away.

#include <string>
#include <string_view>

namespace kelto::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `name`.
  std::string file(std::string_view name) const;
  // Writes `content` to `name` inside the folder and returns its full path.
  std::string write(std::string_view name, std::string_view content) const;
  // Content of `name` inside the folder (empty when missing).
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace kelto::testing
