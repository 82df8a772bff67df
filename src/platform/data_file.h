#pragma once

// The data file of one download, shared by all of its connection workers. Each
// worker writes its own byte range with positional writes, so no file position
// is shared and no lock orders the writes. Close() is final: a write issued
// after it fails with an error instead of reaching whatever file the operating
// system hands the same descriptor to next.
//
// Thread-safe: WriteAt from any number of threads; Close from any thread (it
// waits for writes already under way).

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/error.h"

namespace kelto::platform {

class DataFile {
 public:
  enum class Mode { Keep, Truncate };

  // Opens `path` for writing, creating it (mode 0666 less the umask) when
  // missing; Truncate empties an existing file.
  static Result<std::shared_ptr<DataFile>> Open(const std::string& path, Mode mode);

  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Writes all `size` bytes at `offset`.
  Result<void> WriteAt(const char* data, size_t size, int64_t offset);
  Result<void> SetLength(int64_t length);
  // Flushes written data to the storage device.
  Result<void> Sync();
  // Asks the system to start writing `length` bytes from `offset`, already
  // written and final, to the storage device now, so that a later Sync has
  // little left to wait for. Does not wait; a hint that may do nothing.
  void StartWriteBack(int64_t offset, int64_t length);
  // Closes the file; later calls of any method fail.
  Result<void> Close();

  const std::string& path() const { return path_; }

 private:
  DataFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  Error closedError(const char* op) const;

  const std::string path_;
  std::shared_mutex mu_;  // shared by writers, exclusive for Close
  // Orders the writes themselves where the system serializes writes to one
  // file anyway (POSIX file systems take the file's lock for each buffered
  // write): a writer that has to wait sleeps here instead of spinning on the
  // kernel's lock, which left CPU time to nothing else.
  std::mutex writeMu_;
  intptr_t handle_;       // -1 once closed
};

}  // namespace kelto::platform
