#pragma once

// MD5 (RFC 1321), SHA-256 and SHA-512 (FIPS 180-4) through the system's own
// implementation: OpenSSL's libcrypto on Linux, CNG (bcrypt) on Windows.
// One thread at a time per object.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/digest_algorithm.h"
#include "base/error.h"

namespace kelto::platform {

class Hash {
 public:
  explicit Hash(DigestAlgorithm algorithm);
  ~Hash();
  Hash(Hash&&) noexcept;
  Hash& operator=(Hash&&) noexcept;
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  DigestAlgorithm algorithm() const { return algorithm_; }
  // Adds `size` bytes to the message. After a failure, or after Finish, every
  // later call fails.
  Result<void> Update(const void* data, size_t size);
  // The digest of everything added, DigestBytes(algorithm()) long; the object
  // is spent afterwards.
  Result<std::vector<uint8_t>> Finish();

 private:
  struct State;
  DigestAlgorithm algorithm_;
  std::unique_ptr<State> state_;
};

}  // namespace kelto::platform
