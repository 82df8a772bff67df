#include "base/base64.h"

#include <cstdint>

#include "base/format.h"

namespace kelto {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error illegalAt(size_t offset) { return Errorf("illegal base64 data at input byte %d", offset); }

}  // namespace

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  size_t i = 0;
  // Next significant character at or after i, skipping line breaks; npos at the end.
  auto next = [&text](size_t from) {
    while (from < text.size() && (text[from] == '\r' || text[from] == '\n')) ++from;
    return from < text.size() ? from : std::string_view::npos;
  };
  for (;;) {
    size_t first = next(i);
    if (first == std::string_view::npos) return out;
    uint32_t group = 0;
    int have = 0;   // alphabet characters in this group
    int pads = 0;   // "=" characters closing this group
    size_t at = first;
    for (int k = 0; k < 4; ++k) {
      size_t pos = k == 0 ? first : next(at + 1);
      if (pos == std::string_view::npos) return illegalAt(text.size());
      at = pos;
      char c = text[pos];
      if (c == '=') {
        // Padding may only follow two or three characters of a group.
        if (k < 2) return illegalAt(pos);
        ++pads;
        continue;
      }
      if (pads > 0) return illegalAt(pos);
      int v = sextet(c);
      if (v < 0) return illegalAt(pos);
      group = group << 6 | static_cast<uint32_t>(v);
      ++have;
    }
    group <<= 6 * pads;
    out += static_cast<char>(group >> 16 & 0xff);
    if (have >= 3) out += static_cast<char>(group >> 8 & 0xff);
    if (have == 4) out += static_cast<char>(group & 0xff);
    i = at + 1;
    if (pads > 0) {
      // Nothing but line breaks may follow the padding.
      size_t rest = next(i);
      if (rest != std::string_view::npos) return illegalAt(rest);
      return out;
    }
  }
}

}  // namespace kelto
