#pragma once

// A file mapped read-only into memory. Only the pages that are read are
// loaded, so a large file (a 20 MB font collection of which a few hundred
// glyphs are used) costs little to open. The bytes stay valid while the
// object lives; the file is not locked.

#include <cstddef>
#include <string>

#include "base/error.h"

namespace kelto::platform {

class MappedFile {
 public:
  MappedFile() = default;
  static Result<MappedFile> Open(const std::string& path);
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const char* data() const { return static_cast<const char*>(data_); }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace kelto::platform
