/*
 * Computes digests with OpenSSL's EVP interface: the constructor starts a context, Update feeds it
 * and Finish reads the result. The `ready` flag links these steps: once it is false, later calls
 * return an error without touching the context.
 */
#include "platform/hash.h"

#include <string_view>

#include <openssl/evp.h>

#include "base/format.h"

namespace kelto::platform {
namespace {

const EVP_MD* evpOf(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::SHA256:
      return EVP_sha256();
    case DigestAlgorithm::SHA512:
      return EVP_sha512();
    default:
      return EVP_md5();
  }
}

}  // namespace

struct Hash::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool ready = false;  // initialised, not failed, not finished
};

Hash::Hash(DigestAlgorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>()) {
  // A constructor cannot return a Result, so a failed start surfaces at the first Update or
  // Finish.
  state_->ready = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), evpOf(algorithm), nullptr) == 1;
}

Hash::~Hash() = default;
Hash::Hash(Hash&&) noexcept = default;
Hash& Hash::operator=(Hash&&) noexcept = default;

Result<void> Hash::Update(const void* data, size_t size) {
  const std::string_view name = DigestAlgorithmName(algorithm_);
  // `state_` is null once the object has been moved from.
  if (!state_ || !state_->ready) return Errorf("%s is not available", name);
  // Empty input skips the call, so `data` may be null when `size` is 0.
  if (size > 0 && EVP_DigestUpdate(state_->ctx.get(), data, size) != 1) {
    state_->ready = false;
    return Errorf("%s update failed", name);
  }
  return {};
}

Result<std::vector<uint8_t>> Hash::Finish() {
  const std::string_view name = DigestAlgorithmName(algorithm_);
  if (!state_ || !state_->ready) return Errorf("%s is not available", name);
  // Cleared before the final step, so a failed Finish spends the object too.
  state_->ready = false;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), out, &len) != 1 || len != DigestBytes(algorithm_)) {
    return Errorf("%s finish failed", name);
  }
  return std::vector<uint8_t>(out, out + len);
}

}  // namespace kelto::platform
