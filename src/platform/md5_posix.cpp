/*
 * Computes MD5 with an OpenSSL digest context held behind a pointer. The ready flag carries the
 * state between calls: the constructor sets it, a failed Update or any Finish clears it, and later
 * calls then return an error.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

namespace kelto::platform {

struct Md5::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool ready = false;  // initialised, not failed, not finished
};

Md5::Md5() : state_(std::make_unique<State>()) {
  state_->ready = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), EVP_md5(), nullptr) == 1;
}

Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

Result<void> Md5::Update(const void* data, size_t size) {
  // state_ is null in an object that has been moved from.
  if (!state_ || !state_->ready) return Error("MD5 is not available");
  if (size > 0 && EVP_DigestUpdate(state_->ctx.get(), data, size) != 1) {
    state_->ready = false;
    return Error("MD5 update failed");
  }
  return {};
}

Result<Md5::Digest> Md5::Finish() {
  if (!state_ || !state_->ready) return Error("MD5 is not available");
  // Cleared before finalising, so the object is spent even if that fails.
  state_->ready = false;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), out, &len) != 1 || len != 16) return Error("MD5 finish failed");
  Digest digest;
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = out[i];
  return digest;
}

}  // namespace kelto::platform
