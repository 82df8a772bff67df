/*
 * Creates a file that must not exist yet and writes it through a raw descriptor, reporting a taken
 * name as a result rather than an error.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace kelto::platform {

Result<NewFile> WriteNewFile(const std::string& path, std::string_view content) {
  // O_EXCL also refuses a symbolic link of that name, even a dangling one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return NewFile::kNameTaken;
    return Errorf("open %s: %s", path, std::strerror(errno));
  }
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return Errorf("write %s: %s", path, std::strerror(err));
    }
    // write may take fewer bytes than asked; the next round continues with the rest.
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return Errorf("close %s: %s", path, std::strerror(errno));
  return NewFile::kCreated;
}

}  // namespace kelto::platform
