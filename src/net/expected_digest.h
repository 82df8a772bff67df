#pragma once

// Digests as the engine carries them: an algorithm and the value as lower-case
// hexadecimal digits.

#include <optional>
#include <string>
#include <string_view>

#include "base/digest_algorithm.h"

namespace kelto {

// A digest computed from a file.
struct FileDigest {
  DigestAlgorithm algorithm = DigestAlgorithm::MD5;
  std::string hex;  // lower-case; empty when none was computed
};

// The digest a download must have, and who vouches for it.
struct ExpectedDigest {
  DigestAlgorithm algorithm = DigestAlgorithm::MD5;
  std::string hex;  // lower-case; empty when there is none
  // The answer header that advertised it ("Repr-Digest", "Content-MD5", ...),
  // or empty when the user gave it.
  std::string source;

  bool empty() const { return hex.empty(); }
  bool givenByUser() const { return !hex.empty() && source.empty(); }
  // An ETag of 32 hex digits taken for the file's MD5, as many stores make
  // it. Others make it of something else (encrypted objects, parts): it is a
  // validator first, and a file that disagrees with it is not wrong for that.
  bool guessedFromETag() const { return source == kETagSource; }

  static constexpr char kETagSource[] = "ETag";
};

// Two digests that say the file differs: both given, of one algorithm, with
// other values. Digests of different algorithms cannot be compared.
bool digestsDisagree(const ExpectedDigest& a, const ExpectedDigest& b);

// Exactly 2 * DigestBytes(algorithm) characters, each 0-9, a-f or A-F.
bool isHexDigest(std::string_view text, DigestAlgorithm algorithm);

// Exactly 32 characters, each 0-9, a-f or A-F (an MD5 digest).
inline bool isHex32(std::string_view text) { return isHexDigest(text, DigestAlgorithm::MD5); }

// The digest `hex` (either letter case) of `algorithm` from `source`, in
// lower case; nullopt when `hex` does not have the algorithm's form.
std::optional<ExpectedDigest> makeExpectedDigest(DigestAlgorithm algorithm, std::string_view hex, std::string source);

// The lower-case hexadecimal form of raw digest bytes.
std::string hexOfBytes(std::string_view bytes);

}  // namespace kelto
