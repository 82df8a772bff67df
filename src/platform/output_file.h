#pragma once

// Files written once from start to end by one owner: the installer's extracted
// programs and shortcuts, the registry store. Paths are UTF-8 text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelto::platform {

class OutputFile {
 public:
  // Opens `path` for reading and writing, truncating it, or creating it with
  // `permissions` (less the umask) when missing.
  static Result<OutputFile> Create(const std::string& path, unsigned permissions);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the file if Close was not called, ignoring the outcome.
  ~OutputFile();

  // Appends all `size` bytes.
  Result<void> Write(const void* data, size_t size);
  // Flushes what was written to the storage device.
  Result<void> Sync();
  // Closes the file; its outcome is the last word on whether the data arrived.
  Result<void> Close();

  const std::string& path() const { return path_; }

 private:
  friend Result<void> WriteFileAtomically(const std::string&, std::string_view, unsigned);
  OutputFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}

  std::string path_;
  intptr_t handle_ = -1;  // -1 once closed
};

// Replaces `path` with `data` so that a reader sees either the old or the new
// content, never a mixture: the data goes to a new file beside it, is synced,
// and is renamed over `path`. The new file gets `permissions` (less the umask).
Result<void> WriteFileAtomically(const std::string& path, std::string_view data, unsigned permissions);

}  // namespace kelto::platform
