/*
 * Decodes checked base64 groups by hand: four characters build a 24-bit number, which gives one to
 * three bytes according to the padding.
 */
#include "base/base64_groups.h"

#include <cstdint>

namespace kelto {
namespace {

// Whatever matches no case counts as '/', so callers must pass alphabet characters only.
uint32_t sextet(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
  return c == '+' ? 62 : 63;
}

}  // namespace

Result<std::string> DecodeBase64Groups(std::string_view groups) {
  std::string out;
  out.reserve(groups.size() / 4 * 3);
  for (size_t i = 0; i + 4 <= groups.size(); i += 4) {
    uint32_t group = 0;
    int have = 0;  // characters of the alphabet; the rest is padding
    for (size_t k = 0; k < 4; ++k) {
      char c = groups[i + k];
      group = group << 6 | (c == '=' ? 0 : sextet(c));
      if (c != '=') ++have;
    }
    out += static_cast<char>(group >> 16 & 0xff);
    // "TWE=" has three alphabet characters, so it gives two bytes, "Ma".
    if (have >= 3) out += static_cast<char>(group >> 8 & 0xff);
    if (have == 4) out += static_cast<char>(group & 0xff);
  }
  return out;
}

}  // namespace kelto
