#include "gui/app_icon.h"

#include <optional>

namespace kelto {

// Written by the build from src/resources/kelto.ico (app_icon_data.cpp).
extern const unsigned char kAppIconIcoBytes[];
extern const size_t kAppIconIcoSize;

std::string_view AppIconIco() {
  return std::string_view(reinterpret_cast<const char*>(kAppIconIcoBytes), kAppIconIcoSize);
}

namespace {

uint32_t readLE(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// One directory entry: where its image lies in the file.
struct Entry {
  std::string_view data;
};

// The entries of the directory, each checked to lie inside the file.
Result<std::vector<Entry>> entries(std::string_view ico) {
  if (ico.size() < 6 || readLE(ico, 0, 2) != 0 || readLE(ico, 2, 2) != 1) return Error("not an icon file");
  const size_t count = readLE(ico, 4, 2);
  if (ico.size() < 6 + 16 * count) return Error("icon directory cut short");
  std::vector<Entry> out;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 6 + 16 * i;
    const uint64_t size = readLE(ico, at + 8, 4);
    const uint64_t offset = readLE(ico, at + 12, 4);
    if (offset + size > ico.size()) return Error("icon image outside the file");
    out.push_back({ico.substr(offset, size)});
  }
  return out;
}

// A 32-bit bottom-up bitmap (BITMAPINFOHEADER, colour rows then the mask) to
// RGBA rows from the top; the alpha channel is the pixels' own.
std::optional<IconImage> decodeBitmap(std::string_view dib) {
  if (dib.size() < 40 || readLE(dib, 0, 4) < 40) return std::nullopt;
  const uint32_t headerSize = readLE(dib, 0, 4);
  const int32_t width = static_cast<int32_t>(readLE(dib, 4, 4));
  const int32_t doubledHeight = static_cast<int32_t>(readLE(dib, 8, 4));  // colour rows and mask rows
  const uint32_t bits = readLE(dib, 14, 2);
  const uint32_t compression = readLE(dib, 16, 4);
  if (bits != 32 || compression != 0 || width <= 0 || width > 1024 || doubledHeight <= 0 || doubledHeight > 2048) {
    return std::nullopt;
  }
  const int height = doubledHeight / 2;
  const size_t stride = static_cast<size_t>(width) * 4;
  if (headerSize > dib.size() || dib.size() - headerSize < stride * static_cast<size_t>(height)) return std::nullopt;
  IconImage image{width, height, std::vector<uint8_t>(stride * static_cast<size_t>(height))};
  for (int row = 0; row < height; ++row) {
    const char* from = dib.data() + headerSize + stride * static_cast<size_t>(height - 1 - row);
    uint8_t* to = image.rgba.data() + stride * static_cast<size_t>(row);
    for (int x = 0; x < width; ++x) {
      to[4 * x + 0] = static_cast<uint8_t>(from[4 * x + 2]);  // stored as B, G, R, A
      to[4 * x + 1] = static_cast<uint8_t>(from[4 * x + 1]);
      to[4 * x + 2] = static_cast<uint8_t>(from[4 * x + 0]);
      to[4 * x + 3] = static_cast<uint8_t>(from[4 * x + 3]);
    }
  }
  return image;
}

}  // namespace

Result<std::vector<IconImage>> DecodeIcoBitmaps(std::string_view ico) {
  Result<std::vector<Entry>> list = entries(ico);
  if (!list) return list.error();
  std::vector<IconImage> images;
  for (const Entry& entry : *list) {
    if (entry.data.substr(0, kPngSignature.size()) == kPngSignature) continue;
    if (std::optional<IconImage> image = decodeBitmap(entry.data)) images.push_back(std::move(*image));
  }
  return images;
}

std::string_view LargestIcoPng(std::string_view ico) {
  Result<std::vector<Entry>> list = entries(ico);
  if (!list) return {};
  std::string_view best;
  uint32_t bestWidth = 0;
  for (const Entry& entry : *list) {
    // The width is the first field of the PNG header chunk (IHDR).
    if (entry.data.size() < 24 || entry.data.substr(0, kPngSignature.size()) != kPngSignature) continue;
    const uint32_t width = (static_cast<uint32_t>(static_cast<uint8_t>(entry.data[16])) << 24) |
                           (static_cast<uint32_t>(static_cast<uint8_t>(entry.data[17])) << 16) |
                           (static_cast<uint32_t>(static_cast<uint8_t>(entry.data[18])) << 8) |
                           static_cast<uint32_t>(static_cast<uint8_t>(entry.data[19]));
    if (width > bestWidth) {
      best = entry.data;
      bestWidth = width;
    }
  }
  return best;
}

}  // namespace kelto
