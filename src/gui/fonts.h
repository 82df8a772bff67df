#pragma once

// The window's fonts: a Chinese face found through fontconfig (Simplified
// Chinese glyph forms), its bold face, and the icon font merged in for the
// "download" and "folderOpen" icons.
//
// The atlas starts small (Latin, punctuation and whatever the first frame
// shows) and grows on demand: every text is passed to Need() before it is
// drawn, and between frames RebuildIfNeeded() adds the missing glyphs and
// rebuilds the atlas. Code points the Chinese face lacks are looked up in the
// other installed fonts and merged from there.
//
// GUI thread only. The ImFont pointers change at every rebuild. The set must
// go before the atlas it fills (before the ImGui context that owns it).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct FT_LibraryRec_;
struct ImFont;
struct ImFontAtlas;

namespace kelto {

struct FontFace {
  std::string file;
  int index = 0;               // face inside a collection (.ttc)
  bool syntheticBold = false;  // no bold face installed: embolden the regular one
};

struct FontFaces {
  FontFace regular;
  FontFace bold;
  FontFace icons;  // file empty when no icon font is installed
};

// Private-use code points of the icon font (Font Awesome 4).
inline constexpr char32_t kIconDownload = 0xF019;
inline constexpr char32_t kIconFolderOpen = 0xF07C;

class FontSet {
 public:
  // Em sizes in unscaled units (the height of a Chinese character); `scale`
  // is the monitor's content scale. A font's line height is larger: its
  // ascent plus descent, about 1.45 em for Noto Sans CJK.
  static constexpr float kTextSize = 15.0f;
  static constexpr float kBadgeTextSize = 13.0f;

  // Reads the font files; fails when a face cannot be read.
  static Result<std::unique_ptr<FontSet>> Open(FontFaces faces, float scale, ImFontAtlas* atlas);
  ~FontSet();
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;

  // Queues the code points of `text` that the atlas has not been asked for.
  void Need(std::string_view text);
  bool HasPending() const { return !pending_.empty(); }

  // Builds the atlas with everything asked for so far (the first call builds
  // it at all). Between frames only: the old fonts are gone afterwards.
  // Returns true when the atlas was built.
  bool RebuildIfNeeded();

  ImFont* regular() const { return regular_; }
  ImFont* bold() const { return bold_; }
  ImFont* badge() const { return badge_; }
  float scale() const { return scale_; }
  // The line height, in pixels, at which the main face's em is `em` pixels:
  // FreeType is asked for a size by the face's whole height (ascent plus
  // descent), not by its em.
  float LineHeightForEm(float em) const;
  // The icon font is installed and has both icons.
  bool hasIcons() const;
  // Number of code points requested so far (for benchmarks and tests).
  size_t requestedCount() const { return requestedCount_; }

 private:
  struct LoadedFace;
  FontSet(FontFaces faces, float scale, ImFontAtlas* atlas);
  static Result<std::unique_ptr<LoadedFace>> loadFace(FT_LibraryRec_* lib, const FontFace& face);
  bool requested(char32_t c) const;
  void markRequested(char32_t c);
  LoadedFace* faceFor(char32_t c);
  void build();
  void disownFontData();

  FontFaces faces_;
  float scale_;
  ImFontAtlas* atlas_;
  FT_LibraryRec_* ft_ = nullptr;  // coverage questions; faces below belong to it
  std::unique_ptr<LoadedFace> regularFace_, boldFace_, iconFace_;
  std::vector<std::unique_ptr<LoadedFace>> fallbacks_;
  std::vector<uint64_t> requestedBits_;  // one bit per BMP code point
  size_t requestedCount_ = 0;
  std::vector<char32_t> pending_;
  bool built_ = false;
  ImFont* regular_ = nullptr;
  ImFont* bold_ = nullptr;
  ImFont* badge_ = nullptr;
};

}  // namespace kelto
