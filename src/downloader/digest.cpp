/*
 * Finds the MD5 a server advertises in its headers and computes the MD5 of a file on disk, both as
 * lower-case hex so that they compare as plain strings. The header lookup tries its sources in
 * turn and passes over a value of the wrong form. The file side keeps a running MD5 state and an
 * offset between steps: each step reopens the path, reads on from the offset and feeds the state,
 * until Finish() takes the rest and ends it.
 */
#include "downloader/digest.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "base/strings.h"
#include "platform/input_file.h"
#include "platform/md5.h"

namespace kelto {
namespace {

constexpr size_t kHashBlock = 1048576;

std::string hexLower(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xa7 becomes "a7".
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
  return out;
}

// Hex form of a base64 text that decodes to exactly 16 bytes; empty otherwise.
std::string digestFromBase64(std::string_view text) {
  Result<std::string> raw = DecodeBase64(text);
  if (!raw || raw->size() != 16) return {};
  return hexLower(reinterpret_cast<const unsigned char*>(raw->data()), raw->size());
}

std::string_view trimQuotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

bool isHex32(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

HeaderDigest md5FromHeaders(const Headers& headers) {
  if (const std::string* v = headers.Find("Content-MD5")) {
    std::string md5 = digestFromBase64(TrimAsciiSpace(*v));
    if (!md5.empty()) return {md5, "Content-MD5"};
  }
  for (const char* name : {"X-Checksum-Md5", "X-Amz-Meta-Md5chksum"}) {
    if (const std::string* v = headers.Find(name)) {
      std::string md5 = ToLowerAscii(TrimAsciiSpace(*v));
      if (isHex32(md5)) return {md5, name};
    }
  }
  if (const std::string* v = headers.Find("X-Goog-Hash")) {
    for (std::string_view piece : Split(*v, ',')) {
      piece = TrimAsciiSpace(piece);
      if (!piece.starts_with("md5=")) continue;
      // Only the four characters of "md5=" are cut, so the "=" padding at the end of the base64
      // text stays.
      std::string md5 = digestFromBase64(piece.substr(4));
      if (!md5.empty()) return {md5, "X-Goog-Hash"};
    }
  }
  if (const std::string* v = headers.Find("ETag")) {
    // A weak tag keeps its W/ prefix, and a tag with a suffix such as "-2" keeps that: both then
    // fail the length check.
    std::string_view tag = trimQuotes(*v);
    if (isHex32(tag)) return {ToLowerAscii(tag), "ETag"};
  }
  return {};
}

struct FileHasher::State {
  platform::Md5 md5;
  // Set by a failed step and by Finish(); feed() refuses to go on from then.
  bool spent = false;
  std::vector<char> buffer;
};

FileHasher::FileHasher(std::string path) : path_(std::move(path)), state_(std::make_unique<State>()) {}

FileHasher::~FileHasher() = default;

Result<void> FileHasher::Advance(int64_t limit) {
  // A negative limit ends here too, since hashed_ starts at 0 and only grows.
  if (limit <= hashed_) return {};
  return feed(limit);
}

Result<void> FileHasher::feed(int64_t limit) {
  if (state_->spent) return Error("MD5 update failed");
  Result<platform::InputFile> in = platform::InputFile::Open(path_);
  if (!in.ok()) {
    state_->spent = true;
    return in.error();
  }
  if (state_->buffer.empty()) state_->buffer.resize(kHashBlock);
  std::vector<char>& buf = state_->buffer;
  while (limit < 0 || hashed_ < limit) {
    size_t want = buf.size();
    // With 1048576 bytes hashed and a limit of 1572864, this asks for 524288, so no byte past the
    // limit enters the digest.
    if (limit >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), limit - hashed_));
    Result<size_t> n = in->ReadAt(buf.data(), want, hashed_);
    if (!n.ok()) {
      state_->spent = true;
      return n.error();
    }
    // Without a limit, reading nothing is the normal end of the file.
    if (*n == 0) {
      if (limit >= 0 && hashed_ < limit) {
        // The file is shorter than what was called final.
        state_->spent = true;
        return Errorf("read %s: unexpected end of file", path_);
      }
      break;
    }
    if (Result<void> added = state_->md5.Update(buf.data(), *n); !added.ok()) {
      state_->spent = true;
      return added.error();
    }
    // Counted only once the MD5 state has taken the bytes; a short read just continues from here.
    hashed_ += static_cast<int64_t>(*n);
  }
  return {};
}

Result<std::string> FileHasher::Finish() {
  if (Result<void> rest = feed(-1); !rest.ok()) return rest.error();
  state_->spent = true;
  Result<platform::Md5::Digest> digest = state_->md5.Finish();
  if (!digest.ok()) return digest.error();
  return hexLower(digest->data(), digest->size());
}

Result<std::string> fileMD5(const std::string& path) { return FileHasher(path).Finish(); }

}  // namespace kelto
