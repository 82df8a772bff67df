/*
 * Reads with pread, which takes the offset as an argument and leaves the descriptor's own position
 * alone, so reads may come in any order.
 */
#include "platform/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace kelto::platform {

Result<InputFile> InputFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errorf("open %s: %s", path, std::strerror(errno));
  return InputFile(path, fd);
}

void InputFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  // Makes a second close do nothing and a later ReadAt fail, rather than use a number the system
  // may have given out again.
  handle_ = -1;
}

Result<size_t> InputFile::ReadAt(char* buffer, size_t size, int64_t offset) {
  if (handle_ < 0) return Errorf("read %s: file already closed", path_);
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Errorf("read %s: %s", path_, std::strerror(errno));
  }
}

}  // namespace kelto::platform
