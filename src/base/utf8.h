#pragma once

// UTF-8 helpers. Bytes that are not valid UTF-8 (stray continuation bytes,
// overlong forms, surrogates, values above U+10FFFF, cut sequences) count as one
// code point each and read as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t codePoint;  // U+FFFD for an invalid byte
  size_t size;         // bytes consumed, 1 for an invalid byte
  bool valid;
};

// Decodes the code point that starts at byte `pos` of `text` (pos < size).
DecodedRune DecodeRune(std::string_view text, size_t pos);

std::string EncodeUtf8(char32_t codePoint);

size_t CountCodePoints(std::string_view text);

bool IsValidUtf8(std::string_view text);

// The first `count` code points of `text`, invalid bytes replaced by U+FFFD.
std::string TakeCodePoints(std::string_view text, size_t count);

// Unicode white space: ASCII blanks and controls \t\n\v\f\r, U+0085, U+00A0 and
// the space separators of category Z.
bool IsUnicodeSpace(char32_t codePoint);

// `text` without Unicode white space at either end.
std::string_view TrimUnicodeSpace(std::string_view text);

// The pieces of `text` between runs of Unicode white space (blanks, tabs,
// line breaks, the ideographic space), in order; none for blank text.
std::vector<std::string> SplitAtUnicodeSpace(std::string_view text);

}  // namespace kelto
