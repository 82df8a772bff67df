#pragma once

// Streaming gzip decompression (RFC 1952) of bytes already in memory, such as
// an entry of the installer's payload. The output comes in pieces of the
// caller's buffer size and is never held whole.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"

namespace kelto {

class GzipReader {
 public:
  // Checks the gzip header at once; `data` must outlive the reader.
  static Result<GzipReader> Open(std::span<const unsigned char> data);

  GzipReader(GzipReader&&) noexcept;
  GzipReader& operator=(GzipReader&&) noexcept;
  ~GzipReader();

  // Fills up to `size` bytes of `buffer` and returns how many; 0 once every
  // member has ended and its trailer (CRC-32 and length) has been checked.
  // A mismatching trailer, a damaged stream, a stream cut short and bytes after
  // the last member that do not start another member are errors.
  Result<size_t> Read(unsigned char* buffer, size_t size);

 private:
  struct State;
  explicit GzipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelto
