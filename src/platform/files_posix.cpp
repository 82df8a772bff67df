#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/path.h"

namespace kelto::platform {
namespace {

Error sysError(const char* op, const std::string& path, int err) {
  return Errorf("%s %s: %s", op, path, std::strerror(err));
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path, errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return sysError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<void> WriteFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return sysError("open", path, errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return sysError("write", path, err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return sysError("close", path, errno);
  return {};
}

Result<void> TouchFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return sysError("open", path, errno);
  ::close(fd);
  return {};
}

Result<void> CreateFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(FsPath(path), ec);
  if (ec) return Errorf("mkdir %s: %s", path, ec.message());
  return {};
}

Result<void> RenameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Errorf("rename %s %s: %s", from, to, std::strerror(errno));
  return {};
}

Result<void> RemovePath(const std::string& path) {
  if (::remove(path.c_str()) != 0) return sysError("remove", path, errno);
  return {};
}

Result<FileInfo> StatPath(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return sysError("stat", path, errno);
  return FileInfo{S_ISDIR(st.st_mode), static_cast<int64_t>(st.st_size)};
}

}  // namespace kelto::platform
