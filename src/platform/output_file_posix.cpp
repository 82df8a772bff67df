/*
 * Writes files through one owned descriptor and replaces whole files by way of a temporary one.
 * handle_ is the descriptor while the file is open and -1 after Close or a move; the member
 * functions test it before touching the system. WriteFileAtomically runs Write, Sync, Close and
 * the rename in that order, each only if the one before succeeded, and removes the temporary file
 * on failure.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "base/format.h"
#include "platform/posix_io.h"

namespace kelto::platform {

Result<OutputFile> OutputFile::Create(const std::string& path, unsigned permissions) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(permissions));
  if (fd < 0) return SysError("open", path, errno);
  return OutputFile(path, fd);
}

// The source is left at -1, so its destructor does not close the descriptor now owned here.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, or its descriptor would leak.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<void> OutputFile::Write(const void* data, size_t size) {
  if (handle_ < 0) return Errorf("write %s: file already closed", path_);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // May take fewer bytes than asked: if 4 of 10 go out, the next round writes the remaining 6
    // from p + 4.
    ssize_t n = ::write(static_cast<int>(handle_), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path_, errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<void> OutputFile::Sync() {
  if (handle_ < 0) return Errorf("sync %s: file already closed", path_);
  if (::fsync(static_cast<int>(handle_)) != 0) return SysError("sync", path_, errno);
  return {};
}

Result<void> OutputFile::Close() {
  if (handle_ < 0) return Errorf("close %s: file already closed", path_);
  // Cleared before closing, so that the destructor cannot close a number the system may have given
  // to another file since.
  int fd = static_cast<int>(std::exchange(handle_, -1));
  // The descriptor is gone even when close reports an error; never retry it.
  if (::close(fd) != 0) return SysError("close", path_, errno);
  return {};
}

Result<void> WriteFileAtomically(const std::string& path, std::string_view data, unsigned permissions) {
  std::random_device rd;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    // In the same folder as `path`, because rename cannot cross file systems.
    temp = Format("%s.tmp-%d-%d", path, static_cast<int64_t>(::getpid()), static_cast<uint64_t>(rd()));
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions));
    // O_EXCL refuses an existing file; a taken name is drawn again, up to 100 times, while other
    // errors end at once.
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return SysError("open", temp, errno);
  }
  OutputFile file(temp, fd);
  Result<void> done = file.Write(data.data(), data.size());
  // Synced before the rename, or a crash could leave `path` naming a file whose data never
  // arrived.
  if (done.ok()) done = file.Sync();
  if (done.ok()) done = file.Close();
  if (done.ok() && ::rename(temp.c_str(), path.c_str()) != 0) {
    done = Errorf("rename %s %s: %s", temp, path, std::strerror(errno));
  }
  if (!done.ok()) ::unlink(temp.c_str());
  return done;
}

}  // namespace kelto::platform
