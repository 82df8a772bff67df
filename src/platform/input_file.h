#pragma once

// A file opened for reading only, at offsets given with each read. It never
// stands in the way of others: while it is open the file may still be
// written, renamed and deleted (Windows refuses a delete unless the reader
// shares it; the name then goes when the last reader closes). A download
// canceled while its file is being hashed is deleted all the same.
//
// One thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace kelto::platform {

class InputFile {
 public:
  // The open error in the system's wording ("open /a/b: No such file or directory").
  static Result<InputFile> Open(const std::string& path);

  InputFile() = default;
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads up to `size` bytes at `offset`; fewer near the end, 0 at or past it.
  Result<size_t> ReadAt(char* buffer, size_t size, int64_t offset);

 private:
  InputFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  void close();

  std::string path_;
  intptr_t handle_ = -1;  // -1: none
};

}  // namespace kelto::platform
