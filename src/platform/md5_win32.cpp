#include "platform/md5.h"

#include <algorithm>

#include <windows.h>
#include <bcrypt.h>

namespace kelto::platform {
namespace {

// The algorithm provider is opened once and kept for the life of the process:
// opening it is the costly step of CNG, and the handle may be shared by threads.
BCRYPT_ALG_HANDLE md5Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return provider;
}

}  // namespace

struct Md5::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ready = false;  // created, not failed, not finished

  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Md5::Md5() : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE provider = md5Provider();
  // A null hash object lets the system allocate it (Windows 7 and later).
  state_->ready = provider && BCRYPT_SUCCESS(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

Result<void> Md5::Update(const void* data, size_t size) {
  if (!state_ || !state_->ready) return Error("MD5 is not available");
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));  // CNG does not write to it
  while (size > 0) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, n, 0))) {
      state_->ready = false;
      return Error("MD5 update failed");
    }
    bytes += n;
    size -= n;
  }
  return {};
}

Result<Md5::Digest> Md5::Finish() {
  if (!state_ || !state_->ready) return Error("MD5 is not available");
  state_->ready = false;
  Digest digest;
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    return Error("MD5 finish failed");
  }
  return digest;
}

}  // namespace kelto::platform
