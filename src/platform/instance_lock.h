#pragma once

// One running downloader per user: the running one holds a lock that a second
// start finds taken, so two engines never work on the same progress files.
// The system drops the lock when its holder ends, however it ends (an flock
// on Linux, a named mutex on Windows): a crash never blocks the next start.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace kelto::platform {

class InstanceLock {
 public:
  // Tries to take the lock that belongs to `folder` (the user's settings
  // folder): on Linux an flock on "KeltoDownloader.lock" inside it, on
  // Windows a mutex of the session named after it. held() says whether this
  // process got it; an error when no lock could be made at all.
  static Result<InstanceLock> Take(const std::string& folder);

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  bool held() const { return handle_ != -1; }

 private:
  explicit InstanceLock(intptr_t handle) : handle_(handle) {}
  void release();

  intptr_t handle_ = -1;  // the locked file or the mutex; -1: not held
};

}  // namespace kelto::platform
