#pragma once

// MD5 (RFC 1321) through the system's own implementation: OpenSSL's libcrypto
// on Linux, CNG (bcrypt) on Windows. One thread at a time per object.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.h"

namespace kelto::platform {

class Md5 {
 public:
  using Digest = std::array<uint8_t, 16>;

  Md5();
  ~Md5();
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  // Adds `size` bytes to the message. After a failure, or after Finish, every
  // later call fails.
  Result<void> Update(const void* data, size_t size);
  // The digest of everything added; the object is spent afterwards.
  Result<Digest> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelto::platform
