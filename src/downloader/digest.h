#pragma once

// MD5 digests: the one a server advertises in its answer headers, and the one
// of a file on disk. Digests travel as 32 lower-case hexadecimal digits.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/response_head.h"

namespace kelto {

struct HeaderDigest {
  std::string md5;     // lower-case hex, empty when none was found
  std::string source;  // the header it came from, empty when none
};

// The first digest found in, in this order: Content-MD5 (base64),
// X-Checksum-Md5, X-Amz-Meta-Md5chksum (hex), X-Goog-Hash (its md5= piece,
// base64), ETag (a plain 32-digit hex tag). Only the first value of each header
// is looked at.
HeaderDigest md5FromHeaders(const Headers& headers);

// Exactly 32 characters, each 0-9, a-f or A-F.
bool isHex32(std::string_view text);

// MD5 of the whole file, read sequentially 1 MiB at a time; the open or read
// error otherwise.
Result<std::string> fileMD5(const std::string& path);

// The MD5 of one file computed in steps, from its first byte on, so that the
// start of a file can be hashed while the rest is still being written. The
// file is opened for each step only, never held open between them.
// One thread at a time.
class FileHasher {
 public:
  explicit FileHasher(std::string path);
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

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
