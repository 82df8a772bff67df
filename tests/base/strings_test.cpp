/*
 * Checks ASCII case folding, splitting and trimming on plain byte strings.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(StringsTest, CaseFoldingIsAsciiOnly) {
  EXPECT_TRUE(EqualFoldAscii("Content-MD5", "content-md5"));
  EXPECT_FALSE(EqualFoldAscii("Content-MD5", "content-md"));
  // The result is a byte offset: "attachment; " takes 12 bytes, so the match starts at 12.
  EXPECT_EQ(FindFoldAscii("attachment; FileName=a.zip", "filename="), 12u);
  EXPECT_EQ(FindFoldAscii("attachment", "filename="), std::string_view::npos);
  EXPECT_EQ(ToLowerAscii("HTTPS://Ä"), "https://Ä");
}

TEST(StringsTest, SplitKeepsEmptyPieces) {
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string_view>{"a", "", "b"}));
  // Empty text gives one empty piece, not an empty list.
  EXPECT_EQ(Split("", ','), (std::vector<std::string_view>{""}));
  EXPECT_EQ(TrimAsciiSpace(" \t x y \r\n"), "x y");
}

}  // namespace
}  // namespace kelto
