#include "platform/hash.h"

#include <algorithm>
#include <string_view>

#include <windows.h>
#include <bcrypt.h>

#include "base/format.h"

namespace kelto::platform {
namespace {

BCRYPT_ALG_HANDLE openProvider(LPCWSTR name) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, name, nullptr, 0))) return nullptr;
  return h;
}

// Each algorithm's provider is opened once and kept for the life of the
// process: opening it is the costly step of CNG, and the handle may be shared
// by threads.
BCRYPT_ALG_HANDLE providerOf(DigestAlgorithm algorithm) {
  static const BCRYPT_ALG_HANDLE md5 = openProvider(BCRYPT_MD5_ALGORITHM);
  static const BCRYPT_ALG_HANDLE sha256 = openProvider(BCRYPT_SHA256_ALGORITHM);
  static const BCRYPT_ALG_HANDLE sha512 = openProvider(BCRYPT_SHA512_ALGORITHM);
  switch (algorithm) {
    case DigestAlgorithm::SHA256:
      return sha256;
    case DigestAlgorithm::SHA512:
      return sha512;
    default:
      return md5;
  }
}

}  // namespace

struct Hash::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ready = false;  // created, not failed, not finished

  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Hash::Hash(DigestAlgorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE provider = providerOf(algorithm);
  // A null hash object lets the system allocate it (Windows 7 and later).
  state_->ready = provider && BCRYPT_SUCCESS(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Hash::~Hash() = default;
Hash::Hash(Hash&&) noexcept = default;
Hash& Hash::operator=(Hash&&) noexcept = default;

Result<void> Hash::Update(const void* data, size_t size) {
  const std::string_view name = DigestAlgorithmName(algorithm_);
  if (!state_ || !state_->ready) return Errorf("%s is not available", name);
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));  // CNG does not write to it
  while (size > 0) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, n, 0))) {
      state_->ready = false;
      return Errorf("%s update failed", name);
    }
    bytes += n;
    size -= n;
  }
  return {};
}

Result<std::vector<uint8_t>> Hash::Finish() {
  const std::string_view name = DigestAlgorithmName(algorithm_);
  if (!state_ || !state_->ready) return Errorf("%s is not available", name);
  state_->ready = false;
  std::vector<uint8_t> digest(DigestBytes(algorithm_));
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    return Errorf("%s finish failed", name);
  }
  return digest;
}

}  // namespace kelto::platform
