/*
 * Gets durability from fsync: a new file's contents are flushed before it is closed, and a rename
 * is followed by a flush of the folder that holds the new name.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/path.h"
#include "platform/posix_io.h"

namespace kelto::platform {

Result<void> WriteNewFileSynced(const std::string& path, std::string_view data) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SysError("remove", path, errno);
  // O_EXCL makes the open fail if something reappears at the name after the unlink, so an existing
  // file is never written into.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return SysError("open", path, errno);
  if (Result<void> written = WriteAll(fd, path, data); !written.ok()) {
    ::close(fd);
    return written;
  }
  if (::fsync(fd) != 0) {
    // close may overwrite errno, so the cause is saved first.
    int err = errno;
    ::close(fd);
    return SysError("sync", path, err);
  }
  if (::close(fd) != 0) return SysError("close", path, errno);
  return {};
}

Result<void> RenameDurably(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Errorf("rename %s %s: %s", from, to, std::strerror(errno));
  // The new name is durable once the folder holding it is.
  const std::string folder = DirName(to);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An error from here on leaves the rename done: `to` already names the new file.
  if (fd < 0) return SysError("open", folder, errno);
  int synced = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (synced != 0) return SysError("sync", folder, err);
  return {};
}

}  // namespace kelto::platform
