/*
 * Checks UTF-8 counting, validation, cutting, trimming, splitting and encoding. One rule runs
 * through the tests: malformed input is no failure, and each byte that does not belong to a valid
 * sequence counts as one code point of its own.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(Utf8Test, InvalidBytesCountAsOneCodePointEach) {
  struct Case {
    std::string text;
    size_t codePoints;
    bool valid;
  };
  // A malformed sequence is not skipped as a unit: the three surrogate bytes count as 3, and "a"
  // with two bytes of a cut sequence gives 1 + 2 = 3.
  const Case cases[] = {
      {"", 0, true},
      {"abc", 3, true},
      {"报告.pdf", 6, true},
      {"\xF0\x9F\x98\x80", 1, true},        // emoji
      {"\xFF\xFE", 2, false},                // bytes that never start a sequence
      {"a\xE6\x8A", 3, false},               // a cut three-byte sequence: two invalid bytes
      {"\xC0\xAF", 2, false},                // overlong slash
      {"\xED\xA0\x80", 3, false},            // surrogate
      {"\xF4\x90\x80\x80", 4, false},        // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountCodePoints(c.text), c.codePoints) << c.text;
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
  }
}

TEST(Utf8Test, TakeCodePointsReplacesInvalidBytes) {
  EXPECT_EQ(TakeCodePoints("报告.pdf", 2), "报告");
  // The literal is split because b is a hex digit and would otherwise be read as part of \xFF. The
  // invalid byte uses up one of the three code points and comes out as U+FFFD, three bytes long.
  EXPECT_EQ(TakeCodePoints("a\xFF" "b", 3), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(TakeCodePoints("ab", 10), "ab");
}

TEST(Utf8Test, TrimUnicodeSpaceRemovesWideBlanksAtBothEnds) {
  EXPECT_EQ(TrimUnicodeSpace("\u3000 a b\u00A0\t\n"), "a b");
  EXPECT_EQ(TrimUnicodeSpace("   "), "");
  // An invalid byte is not a blank, so trimming stops at it and keeps it unchanged.
  EXPECT_EQ(TrimUnicodeSpace("\xFF "), "\xFF");
}

TEST(Utf8Test, EncodeRoundTripsThroughDecode) {
  // One code point for each encoded length, from one byte to four.
  for (char32_t cp : {U'a', U'\u00E9', U'\u62A5', U'\U0001F600'}) {
    std::string text = EncodeUtf8(cp);
    DecodedRune r = DecodeRune(text, 0);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.codePoint, cp);
    EXPECT_EQ(r.size, text.size());
  }
}

TEST(Utf8Test, SplitAtUnicodeSpaceTakesEveryKindOfBlank) {
  using Pieces = std::vector<std::string>;
  struct Case {
    std::string text;
    Pieces pieces;
  };
  // A run of blanks separates only once, and blanks at the ends add nothing, so no piece is ever
  // empty.
  const Case cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"http://a/1", {"http://a/1"}},
      {"http://a/1 http://a/2", {"http://a/1", "http://a/2"}},
      {"\n http://a/1\r\nhttp://a/2\n\n\thttp://a/3 \n", {"http://a/1", "http://a/2", "http://a/3"}},
      {"http://a/1\u3000http://a/文件", {"http://a/1", "http://a/文件"}},  // the ideographic space
  };
  for (const Case& c : cases) EXPECT_EQ(SplitAtUnicodeSpace(c.text), c.pieces) << c.text;
}

}  // namespace
}  // namespace kelto
