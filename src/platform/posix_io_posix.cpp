/*
 * Words errno values for the POSIX file code and repeats write until a buffer is out.
 */
#include "platform/posix_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace kelto::platform {

Error SysError(const char* op, const std::string& path, int err) {
  return Errorf("%s %s: %s", op, path, std::strerror(err));
}

Result<void> WriteAll(int fd, const std::string& path, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    // Resumes at `done`: if 4 of 10 bytes went out, this asks for 6 from offset 4.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace kelto::platform
