/*
 * Checks, builds and compares hexadecimal digests; makeExpectedDigest tests length and digits
 * before lowering the case, so its results keep the lower-case rule of the type.
 */
#include "net/expected_digest.h"

#include <algorithm>

#include "base/strings.h"

namespace kelto {

bool isHexDigest(std::string_view text, DigestAlgorithm algorithm) {
  if (text.size() != 2 * DigestBytes(algorithm)) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::optional<ExpectedDigest> makeExpectedDigest(DigestAlgorithm algorithm, std::string_view hex, std::string source) {
  if (!isHexDigest(hex, algorithm)) return std::nullopt;
  return ExpectedDigest{algorithm, ToLowerAscii(hex), std::move(source)};
}

bool digestsDisagree(const ExpectedDigest& a, const ExpectedDigest& b) {
  // A missing digest never disagrees, so false does not mean that the two match.
  return !a.empty() && !b.empty() && a.algorithm == b.algorithm && !EqualFoldAscii(a.hex, b.hex);
}

std::string hexOfBytes(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Unsigned, or bytes from 0x80 up could give a negative index; 0xAF gives "a", then "f".
    auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

}  // namespace kelto
