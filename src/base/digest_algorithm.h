#pragma once

// The digest algorithms a download can be verified with. Their order is their
// strength: where a server offers several, the greatest wins.

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/strings.h"

namespace kelto {

enum class DigestAlgorithm { MD5, SHA256, SHA512 };

// The name users see and messages quote: "MD5", "SHA-256", "SHA-512".
inline std::string_view DigestAlgorithmName(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::SHA256:
      return "SHA-256";
    case DigestAlgorithm::SHA512:
      return "SHA-512";
    default:
      return "MD5";
  }
}

// Length of a digest in bytes; its hexadecimal form is twice as long.
inline size_t DigestBytes(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::SHA256:
      return 32;
    case DigestAlgorithm::SHA512:
      return 64;
    default:
      return 16;
  }
}

// The algorithm of a name as DigestAlgorithmName writes it, in any letter
// case ("md5", "sha-256", "SHA-512"); nullopt for any other name.
inline std::optional<DigestAlgorithm> ParseDigestAlgorithm(std::string_view name) {
  for (DigestAlgorithm a : {DigestAlgorithm::MD5, DigestAlgorithm::SHA256, DigestAlgorithm::SHA512}) {
    if (EqualFoldAscii(name, DigestAlgorithmName(a))) return a;
  }
  return std::nullopt;
}

}  // namespace kelto
