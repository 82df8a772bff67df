#include "installer/gzip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "base/format.h"

namespace kelto {
namespace {

constexpr size_t kHeaderSize = 10;

// The fixed start of a member: magic bytes and the deflate method.
Result<void> checkHeader(std::span<const unsigned char> data) {
  if (data.size() < kHeaderSize) return Error("gzip: unexpected EOF");
  if (data[0] != 0x1f || data[1] != 0x8b || data[2] != 8) return Error("gzip: invalid header");
  return {};
}

}  // namespace

struct GzipReader::State {
  std::span<const unsigned char> data;
  size_t consumed = 0;  // bytes of `data` handed to zlib
  z_stream stream{};
  bool finished = false;

  ~State() { inflateEnd(&stream); }
};

GzipReader::GzipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
GzipReader::GzipReader(GzipReader&&) noexcept = default;
GzipReader& GzipReader::operator=(GzipReader&&) noexcept = default;
GzipReader::~GzipReader() = default;

Result<GzipReader> GzipReader::Open(std::span<const unsigned char> data) {
  if (Result<void> header = checkHeader(data); !header.ok()) return header.error();
  auto state = std::make_unique<State>();
  state->data = data;
  // 16 + window bits: a gzip wrapper, whose trailer zlib verifies.
  if (inflateInit2(&state->stream, 16 + MAX_WBITS) != Z_OK) return Error("gzip: cannot start the decompressor");
  return GzipReader(std::move(state));
}

Result<size_t> GzipReader::Read(unsigned char* buffer, size_t size) {
  State& s = *state_;
  if (s.finished || size == 0) return size_t{0};
  z_stream& z = s.stream;
  z.next_out = buffer;
  const uInt wanted = static_cast<uInt>(std::min<size_t>(size, std::numeric_limits<uInt>::max()));
  z.avail_out = wanted;
  while (z.avail_out == wanted && !s.finished) {
    if (z.avail_in == 0 && s.consumed < s.data.size()) {
      size_t chunk = std::min<size_t>(s.data.size() - s.consumed, 1 << 20);
      z.next_in = const_cast<unsigned char*>(s.data.data() + s.consumed);
      z.avail_in = static_cast<uInt>(chunk);
      s.consumed += chunk;
    }
    uInt outBefore = z.avail_out;
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // One member ended with its trailer checked. More bytes must be another
      // member; anything else is damage.
      size_t rest = z.avail_in + (s.data.size() - s.consumed);
      if (rest == 0) {
        s.finished = true;
        break;
      }
      if (Result<void> header = checkHeader(s.data.subspan(s.data.size() - rest)); !header.ok()) return header.error();
      inflateReset(&z);
      continue;
    }
    if (rc == Z_OK || rc == Z_BUF_ERROR) {
      // With room left for output, all input taken and nothing produced, the
      // member is cut short.
      bool noInputLeft = z.avail_in == 0 && s.consumed == s.data.size();
      if (noInputLeft && z.avail_out == outBefore) return Error("gzip: unexpected EOF");
      continue;
    }
    return Errorf("gzip: %s", z.msg ? z.msg : "data error");
  }
  return static_cast<size_t>(wanted - z.avail_out);
}

}  // namespace kelto
