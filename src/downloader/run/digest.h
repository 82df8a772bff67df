#pragma once

// The digest of a file on disk, in one pass or in steps while the file is
// still being written. Digests travel as lower-case hexadecimal digits.

#include <cstdint>
#include <memory>
#include <string>

#include "base/digest_algorithm.h"
#include "base/error.h"

namespace kelto {

// The digest of the whole file, read sequentially 1 MiB at a time; the open
// or read error otherwise.
Result<std::string> fileDigest(const std::string& path, DigestAlgorithm algorithm);
Result<std::string> fileMD5(const std::string& path);

// The digest of one file computed in steps, from its first byte on, so that
// the start of a file can be hashed while the rest is still being written. The
// file is opened for each step only, never held open between them.
// One thread at a time.
class FileHasher {
 public:
  FileHasher(std::string path, DigestAlgorithm algorithm);
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  DigestAlgorithm algorithm() const;
  // Hashes the bytes from hashed() up to `limit` (exclusive), which must be
  // final and within the file. After a failure the hasher is spent.
  Result<void> Advance(int64_t limit);
  // Hashes the rest of the file and returns the digest.
  Result<std::string> Finish();
  // Bytes hashed so far.
  int64_t hashed() const { return hashed_; }

 private:
  // Reads up to `limit` (-1: to the end of the file).
  Result<void> feed(int64_t limit);

  std::string path_;
  struct State;
  std::unique_ptr<State> state_;
  int64_t hashed_ = 0;
};

}  // namespace kelto
