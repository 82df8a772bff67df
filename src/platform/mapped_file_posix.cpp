/*
 * Maps a whole file read-only with mmap and hands the mapping to a move-only object that unmaps
 * it. Open closes the descriptor on each path, and moves leave the source null, so one object at a
 * time owns the mapping.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/format.h"

namespace kelto::platform {

Result<MappedFile> MappedFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errorf("open %s: %s", path, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so it is saved first.
    int err = errno;
    ::close(fd);
    return Errorf("stat %s: %s", path, std::strerror(err));
  }
  // mmap rejects a length of zero, so an empty file gets its own message.
  if (st.st_size <= 0) {
    ::close(fd);
    return Errorf("mmap %s: empty file", path);
  }
  void* data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  int err = errno;
  ::close(fd);  // the mapping keeps the file's pages
  // mmap reports failure with MAP_FAILED, which is not null.
  if (data == MAP_FAILED) return Errorf("mmap %s: %s", path, std::strerror(err));
  MappedFile file;
  file.data_ = data;
  file.size_ = static_cast<size_t>(st.st_size);
  return file;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace kelto::platform
