#include "gui/fonts.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/format.h"
#include "base/utf8.h"
#include "platform/mapped_file.h"
#include "gui/font_lookup.h"

namespace kelto {
namespace {

// Fallback faces merged for scripts the Chinese face lacks; past this many,
// further scripts show the replacement glyph rather than growing the atlas
// without bound.
constexpr size_t kMaxFallbackFaces = 12;

// Glyphs every window needs before its first text is seen: printable ASCII,
// Latin-1, and the punctuation of our own texts.
constexpr char32_t kSeedRanges[][2] = {
    {0x20, 0x7E}, {0xA0, 0xFF}, {0x2018, 0x201D}, {0x2026, 0x2026},
    {0x3001, 0x3002}, {0xFF08, 0xFF09}, {0xFF0C, 0xFF0C}, {0xFF1A, 0xFF1A}, {0xFFFD, 0xFFFD},
};

// Sorted code points to ImGui's zero-terminated list of inclusive pairs.
std::vector<ImWchar> toRanges(std::vector<char32_t> points) {
  std::sort(points.begin(), points.end());
  std::vector<ImWchar> ranges;
  for (size_t i = 0; i < points.size();) {
    size_t j = i;
    while (j + 1 < points.size() && points[j + 1] <= points[j] + 1) ++j;
    ranges.push_back(static_cast<ImWchar>(points[i]));
    ranges.push_back(static_cast<ImWchar>(points[j]));
    i = j + 1;
  }
  ranges.push_back(0);
  return ranges;
}

}  // namespace

// One font file mapped into memory, with the code points the atlas takes from
// it. The atlas borrows `data` (it does not own it), so it lives as long as
// the set.
// `ft` answers coverage questions; it belongs to the set's FreeType library.
struct FontSet::LoadedFace {
  FontFace face;
  platform::MappedFile data;
  FT_Face ft = nullptr;
  std::vector<char32_t> points;
  std::vector<ImWchar> ranges;  // built from points; read by the atlas build

  ~LoadedFace() {
    if (ft) FT_Done_Face(ft);
  }
  bool has(char32_t c) const { return ft && FT_Get_Char_Index(ft, c) != 0; }
};

Result<std::unique_ptr<FontSet::LoadedFace>> FontSet::loadFace(FT_LibraryRec_* lib, const FontFace& face) {
  Result<platform::MappedFile> data = platform::MappedFile::Open(face.file);
  if (!data) return Errorf("读取字体失败：%v", data.error());
  auto loaded = std::make_unique<LoadedFace>();
  loaded->face = face;
  loaded->data = std::move(*data);
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(loaded->data.data()),
                         static_cast<FT_Long>(loaded->data.size()), face.index, &loaded->ft) != 0) {
    loaded->ft = nullptr;
    return Errorf("无法读取字体 %s", face.file);
  }
  return loaded;
}

FontSet::FontSet(FontFaces faces, float scale, ImFontAtlas* atlas)
    : faces_(std::move(faces)), scale_(scale), atlas_(atlas), requestedBits_(65536 / 64, 0) {}

FontSet::~FontSet() {
  disownFontData();
  // The faces' FreeType handles belong to ft_ and go first.
  regularFace_.reset();
  boldFace_.reset();
  iconFace_.reset();
  fallbacks_.clear();
  if (ft_) FT_Done_FreeType(ft_);
}

Result<std::unique_ptr<FontSet>> FontSet::Open(FontFaces faces, float scale, ImFontAtlas* atlas) {
  std::unique_ptr<FontSet> set(new FontSet(std::move(faces), scale, atlas));
  if (FT_Init_FreeType(&set->ft_) != 0) {
    set->ft_ = nullptr;
    return Error("无法初始化 FreeType");
  }
  auto load = [&set](const FontFace& face) { return loadFace(set->ft_, face); };
  auto regular = load(set->faces_.regular);
  if (!regular) return regular.error();
  set->regularFace_ = std::move(*regular);
  if (set->faces_.bold.file == set->faces_.regular.file && set->faces_.bold.index == set->faces_.regular.index) {
    set->boldFace_ = nullptr;  // the regular face, emboldened
  } else {
    auto bold = load(set->faces_.bold);
    if (!bold) return bold.error();
    set->boldFace_ = std::move(*bold);
  }
  if (!set->faces_.icons.file.empty()) {
    auto icons = load(set->faces_.icons);
    if (icons) {
      set->iconFace_ = std::move(*icons);
      for (char32_t c : {kIconDownload, kIconFolderOpen}) {
        if (set->iconFace_->has(c)) set->iconFace_->points.push_back(c);
      }
    }  // without it the buttons show their text only
  }
  for (const auto& range : kSeedRanges) {
    for (char32_t c = range[0]; c <= range[1]; ++c) {
      if (!set->requested(c)) {
        set->markRequested(c);
        set->pending_.push_back(c);
      }
    }
  }
  return set;
}

// The atlas is told it owns the mapped font bytes, because otherwise ImGui
// copies each face (20 MB for a Chinese collection) at every AddFont; before
// the atlas would free them, it is told otherwise.
void FontSet::disownFontData() {
  auto ours = [this](const void* p) {
    auto in = [p](const std::unique_ptr<LoadedFace>& face) { return face && face->data.data() == p; };
    return in(regularFace_) || in(boldFace_) || in(iconFace_) || std::any_of(fallbacks_.begin(), fallbacks_.end(), in);
  };
  for (ImFontConfig& cfg : atlas_->ConfigData) {
    if (ours(cfg.FontData)) cfg.FontDataOwnedByAtlas = false;
  }
}

float FontSet::LineHeightForEm(float em) const {
  const FT_Face face = regularFace_->ft;
  double ratio = 1.0;
  if (face && face->units_per_EM > 0 && face->ascender - face->descender > 0) {
    ratio = static_cast<double>(face->ascender - face->descender) / face->units_per_EM;
  }
  // The builder sizes glyphs by whole pixels of height, rounding down: round
  // up here so that the em is never below the one asked for.
  return static_cast<float>(std::ceil(em * ratio - 1e-3));
}

bool FontSet::hasIcons() const { return iconFace_ && iconFace_->points.size() == 2; }

bool FontSet::requested(char32_t c) const { return (requestedBits_[c >> 6] >> (c & 63)) & 1; }

void FontSet::markRequested(char32_t c) {
  requestedBits_[c >> 6] |= uint64_t{1} << (c & 63);
  ++requestedCount_;
}

void FontSet::Need(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {  // ASCII is always in the atlas
      ++i;
      continue;
    }
    DecodedRune rune = DecodeRune(text, i);
    i += rune.size;
    char32_t c = rune.codePoint;
    // The atlas holds 16-bit code points; ImGui draws anything above as U+FFFD.
    if (c > 0xFFFF || requested(c)) continue;
    markRequested(c);
    pending_.push_back(c);
  }
}

FontSet::LoadedFace* FontSet::faceFor(char32_t c) {
  if (regularFace_->has(c)) return regularFace_.get();
  for (auto& face : fallbacks_) {
    if (face->has(c)) return face.get();
  }
  if (fallbacks_.size() >= kMaxFallbackFaces) return nullptr;
  Result<FontFace> found = FindFaceForCodePoint(c);
  if (!found) return nullptr;
  for (auto& face : fallbacks_) {
    if (face->face.file == found->file && face->face.index == found->index) return nullptr;
  }
  if (found->file == regularFace_->face.file && found->index == regularFace_->face.index) return nullptr;
  auto loaded = loadFace(ft_, *found);
  if (!loaded || !(*loaded)->has(c)) return nullptr;
  fallbacks_.push_back(std::move(*loaded));
  return fallbacks_.back().get();
}

bool FontSet::RebuildIfNeeded() {
  if (built_ && pending_.empty()) return false;
  for (char32_t c : pending_) {
    // A code point no installed font has stays with the main face, which
    // draws it as its fallback glyph; it is not looked up again.
    LoadedFace* face = faceFor(c);
    (face ? face : regularFace_.get())->points.push_back(c);
  }
  pending_.clear();
  build();
  built_ = true;
  return true;
}

void FontSet::build() {
  regularFace_->ranges = toRanges(regularFace_->points);
  if (iconFace_) iconFace_->ranges = toRanges(iconFace_->points);
  for (auto& face : fallbacks_) face->ranges = toRanges(face->points);

  disownFontData();
  atlas_->Clear();
  atlas_->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas_->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  // Generous texture width: a large atlas of CJK glyphs packs into fewer rows.
  atlas_->TexDesiredWidth = 2048;

  auto add = [&](LoadedFace& face, const std::vector<ImWchar>& ranges, float size, bool merge, bool bold) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = true;  // no copy; see disownFontData()
    cfg.FontNo = face.face.index;
    cfg.SizePixels = size;
    cfg.MergeMode = merge;
    cfg.PixelSnapH = true;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    if (bold) cfg.FontBuilderFlags |= ImGuiFreeTypeBuilderFlags_Bold;
    return atlas_->AddFontFromMemoryTTF(const_cast<char*>(face.data.data()), static_cast<int>(face.data.size()),
                                        size, &cfg, ranges.data());
  };
  auto addFallbacks = [&](float size, bool bold) {
    for (auto& face : fallbacks_) {
      if (!face->points.empty()) add(*face, face->ranges, size, true, bold);
    }
  };

  const float text = LineHeightForEm(kTextSize * scale_);
  const float badge = LineHeightForEm(kBadgeTextSize * scale_);
  regular_ = add(*regularFace_, regularFace_->ranges, text, false, false);
  if (iconFace_ && !iconFace_->points.empty()) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = true;
    cfg.FontNo = iconFace_->face.index;
    cfg.MergeMode = true;
    cfg.PixelSnapH = true;
    // The icons are as tall as a Chinese character and line up as one column.
    const float em = kTextSize * scale_;
    cfg.GlyphMinAdvanceX = em * 1.2f;
    cfg.GlyphOffset = ImVec2(0, 1.0f * scale_);
    atlas_->AddFontFromMemoryTTF(const_cast<char*>(iconFace_->data.data()),
                                 static_cast<int>(iconFace_->data.size()), em, &cfg,
                                 iconFace_->ranges.data());
  }
  addFallbacks(text, false);

  LoadedFace& boldFace = boldFace_ ? *boldFace_ : *regularFace_;
  const bool synthetic = !boldFace_ || faces_.bold.syntheticBold;
  bold_ = add(boldFace, regularFace_->ranges, text, false, synthetic);
  addFallbacks(text, true);
  badge_ = add(boldFace, regularFace_->ranges, badge, false, synthetic);
  addFallbacks(badge, true);

  if (!atlas_->Build()) {
    // Only a face FreeType cannot read gets here; ImGui's own font keeps the
    // window usable rather than leaving it without any text.
    disownFontData();
    atlas_->Clear();
    regular_ = bold_ = badge_ = atlas_->AddFontDefault();
    atlas_->Build();
  }
}

}  // namespace kelto
