/*
 * Checks the built-in icon and the two readers of ICO data, DecodeIcoBitmaps for bitmaps and
 * LargestIcoPng for the embedded PNG. The first test reads the real icon. The second feeds both
 * readers small files assembled in memory by icoWith, whose size and offset fields may disagree
 * with the bytes present.
 */
#include "gui/app_icon.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(AppIconTest, BuiltInIconHasBitmapsForWindowsAndAPngForDesktops) {
  Result<std::vector<IconImage>> images = DecodeIcoBitmaps(AppIconIco());
  ASSERT_TRUE(images.ok()) << images.error().message();
  std::vector<int> sizes;
  for (const IconImage& image : *images) {
    sizes.push_back(image.width);
    EXPECT_EQ(image.height, image.width);
    ASSERT_EQ(image.rgba.size(), static_cast<size_t>(image.width * image.height * 4));
    // Drawn on a transparent ground: corners clear, the middle opaque.
    EXPECT_EQ(image.rgba[3], 0) << "top left corner, " << image.width;
    // Byte offset of the centre pixel, four bytes each: at 16 x 16 it is (8 * 16 + 8) * 4 = 544,
    // with alpha at 547.
    const size_t middle = (static_cast<size_t>(image.height / 2) * image.width + image.width / 2) * 4;
    EXPECT_EQ(image.rgba[middle + 3], 255) << image.width;
  }
  EXPECT_EQ(sizes, (std::vector<int>{48, 32, 16}));

  std::string_view png = LargestIcoPng(AppIconIco());
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(16, 8), std::string_view("\0\0\1\0\0\0\1\0", 8)) << "256 x 256";
}

// A directory of one entry: width, height, colours, reserved, planes, bits,
// size, offset.
std::string icoWith(uint32_t size, uint32_t offset, const std::string& image) {
  // The lengths are explicit because the literals contain zero bytes. 6 + 8 + 8 bytes put the
  // image at offset 22.
  std::string ico("\0\0\1\0\1\0", 6);
  ico += std::string("\x02\x02\0\0\1\0\x20\0", 8);
  for (uint32_t v : {size, offset}) {
    // Little-endian: 4000 (0x0fa0) becomes a0 0f 00 00.
    for (int i = 0; i < 4; ++i) ico += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  return ico + image;
}

TEST(AppIconTest, DamagedIconFilesFailWithoutReadingPastTheirEnd) {
  std::string header(40, '\0');
  header[0] = 40;
  header[4] = 2;            // width 2
  header[8] = 4;            // colour and mask rows of height 2
  header[14] = 32;          // bits
  std::string pixels(2 * 2 * 4, '\x7f');
  struct Case {
    const char* what;
    std::string ico;
    bool ok;
    size_t images;
  };
  // A bitmap with 8 of its 16 pixel bytes is skipped, not an error; the whole one passes without
  // mask rows.
  const Case cases[] = {
      {"empty", "", false, 0},
      {"not an icon", "GIF89a....", false, 0},
      {"directory cut short", std::string("\0\0\1\0\x09\0", 6), false, 0},
      {"image past the end", icoWith(4000, 22, header + pixels), false, 0},
      {"offset past the end", icoWith(10, 0xfffffff0u, ""), false, 0},
      {"pixels cut short", icoWith(40 + 8, 22, header + pixels.substr(0, 8)), true, 0},
      {"a whole 2 x 2 bitmap", icoWith(40 + 16, 22, header + pixels), true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::vector<IconImage>> images = DecodeIcoBitmaps(c.ico);
    EXPECT_EQ(images.ok(), c.ok);
    if (images.ok()) {
      EXPECT_EQ(images->size(), c.images);
    }
    // No case holds a PNG, so even the valid bitmap yields nothing here.
    EXPECT_TRUE(LargestIcoPng(c.ico).empty());
  }
}

}  // namespace
}  // namespace kelto
