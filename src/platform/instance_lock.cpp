// The parts of InstanceLock that are the same on every system; taking and
// releasing the lock are in instance_lock_posix.cpp and instance_lock_win32.cpp.
#include "platform/instance_lock.h"

#include <utility>

namespace kelto::platform {

InstanceLock::~InstanceLock() { release(); }

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

}  // namespace kelto::platform
