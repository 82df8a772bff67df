#include "platform/data_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "platform/posix_io.h"

namespace kelto::platform {

Result<std::shared_ptr<DataFile>> DataFile::Open(const std::string& path, Mode mode) {
  // A symbolic link at the data file's place is refused: a progress file
  // dropped beside it must not make us write through it into another file.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == Mode::Truncate ? O_TRUNC : 0);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return SysError("open", path, errno);
  return std::shared_ptr<DataFile>(new DataFile(path, fd));
}

DataFile::~DataFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Error DataFile::closedError(const char* op) const { return Errorf("%s %s: file already closed", op, path_); }

Result<void> DataFile::WriteAt(const char* data, size_t size, int64_t offset) {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (handle_ < 0) return closedError("write");
  int fd = static_cast<int>(handle_);
  std::lock_guard<std::mutex> serialized(writeMu_);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path_, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return {};
}

Result<void> DataFile::SetLength(int64_t length) {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (handle_ < 0) return closedError("truncate");
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(length)) != 0) {
    return SysError("truncate", path_, errno);
  }
  return {};
}

Result<void> DataFile::Sync() {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (handle_ < 0) return closedError("sync");
  if (::fdatasync(static_cast<int>(handle_)) != 0) return SysError("sync", path_, errno);
  return {};
}

void DataFile::StartWriteBack(int64_t offset, int64_t length) {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (handle_ < 0 || length <= 0) return;
  // Without this the kernel holds the pages until a fifth of the memory is
  // dirty, and the final sync writes the whole file at once.
  (void)::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

Result<void> DataFile::Close() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (handle_ < 0) return closedError("close");
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0) return SysError("close", path_, errno);
  return {};
}

}  // namespace kelto::platform
