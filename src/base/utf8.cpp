/*
 * Decodes, encodes, counts, cuts and trims UTF-8 text. The functions that walk a text step by the
 * size DecodeRune reports, which is at least 1, so they advance even over broken bytes and agree
 * on where each code point starts.
 */
#include "base/utf8.h"

namespace kelto {

DecodedRune DecodeRune(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const DecodedRune invalid{kReplacementChar, 1, false};
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};

  size_t need;
  char32_t cp;
  char32_t min;
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only values past U+10FFFF,
  // so neither is accepted as a first byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  // pos + need is the index of the last byte required; a sequence cut by the end of the text is
  // invalid.
  if (pos + need >= text.size()) return invalid;
  for (size_t k = 1; k <= need; ++k) {
    unsigned char b = byte(pos + k);
    // Only the first byte is given up, so decoding resumes at the next one, which may start a
    // valid character.
    if ((b & 0xC0) != 0x80) return invalid;
    // Each continuation byte adds six bits: E4 BD A0 goes from 0x4 to 0x13D to 0x4F60.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum catches longer overlong forms: E0 80 80 would give 0, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
  return {cp, need + 1, true};
}

std::string EncodeUtf8(char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

size_t CountCodePoints(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += DecodeRune(text, i).size) ++count;
  return count;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    DecodedRune r = DecodeRune(text, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

std::string TakeCodePoints(std::string_view text, size_t count) {
  std::string out;
  size_t i = 0;
  for (size_t taken = 0; taken < count && i < text.size(); ++taken) {
    DecodedRune r = DecodeRune(text, i);
    if (r.valid) {
      out.append(text.substr(i, r.size));
    } else {
      // One invalid byte becomes three here, so the result can be longer than the input.
      out += EncodeUtf8(kReplacementChar);
    }
    i += r.size;
  }
  return out;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    DecodedRune r = DecodeRune(text, begin);
    if (!r.valid || !IsUnicodeSpace(r.codePoint)) break;
    begin += r.size;
  }
  // Walk forward to find where the trailing run of white space starts.
  size_t end = begin;
  size_t i = begin;
  while (i < text.size()) {
    DecodedRune r = DecodeRune(text, i);
    i += r.size;
    // Moves past each character that is not white space, so inner blanks stay. For blank text, end
    // remains at begin and the view is empty.
    if (!r.valid || !IsUnicodeSpace(r.codePoint)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> SplitAtUnicodeSpace(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (size_t i = 0; i < text.size();) {
    DecodedRune r = DecodeRune(text, i);
    if (r.valid && IsUnicodeSpace(r.codePoint)) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      // A moved-from string has no specified content, so it is emptied before the next piece is
      // gathered.
      piece.clear();
    } else {
      piece.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

}  // namespace kelto
