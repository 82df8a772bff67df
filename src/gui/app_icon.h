#pragma once

// The downloader's icon, the one the Windows programs carry as their first
// icon resource (src/resources/kelto.ico), built into the programs that open
// windows: the GUI host gives it to each window, and the installer writes its
// PNG image where desktops look for application icons.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelto {

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // rows from the top, 4 bytes a pixel, not premultiplied
};

// The .ico file, as built in.
std::string_view AppIconIco();

// The images of an .ico file stored as 32-bit bitmaps, decoded; entries of
// other kinds (PNG, fewer bits) are left out. Fails on a damaged file.
Result<std::vector<IconImage>> DecodeIcoBitmaps(std::string_view ico);

// The largest PNG-compressed image of an .ico file, as a PNG file's bytes;
// empty when it holds none (or is damaged).
std::string_view LargestIcoPng(std::string_view ico);

}  // namespace kelto
