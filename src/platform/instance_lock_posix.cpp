#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/path.h"

namespace kelto::platform {

Result<InstanceLock> InstanceLock::Take(const std::string& folder) {
  const std::string path = JoinPath(folder, "KeltoDownloader.lock");
  // Close-on-exec: a program we start (a file manager) would otherwise
  // inherit the descriptor and keep the lock after we have gone.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Errorf("open %s: %s", path, std::strerror(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return InstanceLock();
    return Errorf("flock %s: %s", path, std::strerror(err));
  }
  return InstanceLock(fd);
}

void InstanceLock::release() {
  // Closing the only descriptor of the open file drops the flock.
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace kelto::platform
