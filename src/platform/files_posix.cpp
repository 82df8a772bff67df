/*
 * Wraps POSIX calls and std::filesystem so that a failure becomes an error naming the operation
 * and the path. No state is kept between calls: a descriptor is opened and closed within one
 * function. Nothing is flushed to the device here, so a finished write or rename may still be lost
 * in a power cut.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/path.h"
#include "platform/posix_io.h"

namespace kelto::platform {

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved because close may change errno.
      int err = errno;
      ::close(fd);
      return SysError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<void> WriteFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return SysError("open", path, errno);
  if (Result<void> written = WriteAll(fd, path, data); !written.ok()) {
    ::close(fd);
    return written;
  }
  // Some file systems report a failed write only at close, so the result is checked here, while
  // ReadFile ignores it.
  if (::close(fd) != 0) return SysError("close", path, errno);
  return {};
}

Result<void> TouchFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return SysError("open", path, errno);
  ::close(fd);
  return {};
}

Result<void> CreateFolders(const std::string& path) {
  std::error_code ec;
  // A folder that already exists is no error: `ec` stays clear.
  std::filesystem::create_directories(FsPath(path), ec);
  if (ec) return Errorf("mkdir %s: %s", path, ec.message());
  return {};
}

Result<void> RenameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Errorf("rename %s %s: %s", from, to, std::strerror(errno));
  return {};
}

Result<void> RemovePath(const std::string& path) {
  if (::remove(path.c_str()) != 0) return SysError("remove", path, errno);
  return {};
}

Result<FileInfo> StatPath(const std::string& path) {
  struct stat st{};
  // stat follows symbolic links: a link to a folder counts as a folder, and a dangling link is an
  // error.
  if (::stat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
  return FileInfo{S_ISDIR(st.st_mode), static_cast<int64_t>(st.st_size)};
}

}  // namespace kelto::platform
