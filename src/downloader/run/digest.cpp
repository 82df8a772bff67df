/*
 * Computes a file's digest in steps, each reading on from where the last one stopped. Advance and
 * Finish both go through feed, which opens the file, reads blocks into a buffer kept between
 * steps, and moves hashed_ on after each update of the hash. Finish reads to the end and returns
 * the digest as hex; fileDigest is a hasher finished in one go.
 */
#include "downloader/run/digest.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "net/expected_digest.h"
#include "platform/hash.h"
#include "platform/input_file.h"

namespace kelto {
namespace {
constexpr size_t kHashBlock = 1048576;
}  // namespace

struct FileHasher::State {
  explicit State(DigestAlgorithm algorithm) : hash(algorithm) {}
  platform::Hash hash;
  // Set by a failure and by Finish; feed then refuses, as the hash can no longer be relied on to
  // continue from hashed_.
  bool spent = false;
  // Left unfilled: a small file touches only the pages it reads into, and
  // many small downloads do not each clear a whole block.
  std::unique_ptr<char[]> buffer;
};

FileHasher::FileHasher(std::string path, DigestAlgorithm algorithm)
    : path_(std::move(path)), state_(std::make_unique<State>(algorithm)) {}

FileHasher::~FileHasher() = default;

DigestAlgorithm FileHasher::algorithm() const { return state_->hash.algorithm(); }

Result<void> FileHasher::Advance(int64_t limit) {
  // The hash cannot go back, so a limit already passed is a success with nothing to do.
  if (limit <= hashed_) return {};
  return feed(limit);
}

Result<void> FileHasher::feed(int64_t limit) {
  if (state_->spent) return Errorf("%s update failed", DigestAlgorithmName(algorithm()));
  Result<platform::InputFile> in = platform::InputFile::Open(path_);
  if (!in.ok()) {
    state_->spent = true;
    return in.error();
  }
  if (!state_->buffer) state_->buffer = std::make_unique_for_overwrite<char[]>(kHashBlock);
  char* buf = state_->buffer.get();
  while (limit < 0 || hashed_ < limit) {
    size_t want = kHashBlock;
    // Stops exactly at the limit, as bytes beyond it may not be final: from 0 to 1500000 it asks
    // for 1048576, then, after a full read, 451424.
    if (limit >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), limit - hashed_));
    Result<size_t> n = in->ReadAt(buf, want, hashed_);
    if (!n.ok()) {
      state_->spent = true;
      return n.error();
    }
    if (*n == 0) {
      if (limit >= 0 && hashed_ < limit) {
        // The file is shorter than what was called final.
        state_->spent = true;
        return Errorf("read %s: unexpected end of file", path_);
      }
      break;
    }
    if (Result<void> added = state_->hash.Update(buf, *n); !added.ok()) {
      state_->spent = true;
      return added.error();
    }
    hashed_ += static_cast<int64_t>(*n);
  }
  return {};
}

Result<std::string> FileHasher::Finish() {
  if (Result<void> rest = feed(-1); !rest.ok()) return rest.error();
  // Set before the digest is taken, so a second Finish fails in feed.
  state_->spent = true;
  Result<std::vector<uint8_t>> digest = state_->hash.Finish();
  if (!digest.ok()) return digest.error();
  return hexOfBytes(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
}

Result<std::string> fileDigest(const std::string& path, DigestAlgorithm algorithm) {
  return FileHasher(path, algorithm).Finish();
}

Result<std::string> fileMD5(const std::string& path) { return fileDigest(path, DigestAlgorithm::MD5); }

}  // namespace kelto
