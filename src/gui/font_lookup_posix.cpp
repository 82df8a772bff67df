#include "gui/font_lookup.h"

#include <fontconfig/fontconfig.h>

#include <initializer_list>
#include <memory>
#include <optional>

#include "base/format.h"

namespace kelto {
namespace {

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// Code points that only a Chinese face has: 中 文 下 载.
constexpr char32_t kChineseProbe[] = {0x4E2D, 0x6587, 0x4E0B, 0x8F7D};

struct Match {
  FontFace face;
  int weight = 0;
  const FcCharSet* charset = nullptr;  // owned by `pattern`
  Pattern pattern;
};

// The best installed font for `request` after fontconfig's substitutions.
std::optional<Match> matchPattern(Pattern request) {
  if (!request || !FcInit()) return std::nullopt;
  FcConfigSubstitute(nullptr, request.get(), FcMatchPattern);
  FcDefaultSubstitute(request.get());
  FcResult result = FcResultNoMatch;
  Pattern found(FcFontMatch(nullptr, request.get(), &result));
  if (!found) return std::nullopt;
  Match match;
  FcChar8* file = nullptr;
  if (FcPatternGetString(found.get(), FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
  match.face.file = reinterpret_cast<const char*>(file);
  int index = 0;
  if (FcPatternGetInteger(found.get(), FC_INDEX, 0, &index) == FcResultMatch) match.face.index = index;
  FcPatternGetInteger(found.get(), FC_WEIGHT, 0, &match.weight);
  FcCharSet* charset = nullptr;
  if (FcPatternGetCharSet(found.get(), FC_CHARSET, 0, &charset) == FcResultMatch) match.charset = charset;
  match.pattern = std::move(found);
  return match;
}

std::optional<Match> matchName(const char* name) {
  return matchPattern(Pattern(FcNameParse(reinterpret_cast<const FcChar8*>(name))));
}

bool hasAll(const Match& m, std::initializer_list<char32_t> points) {
  if (!m.charset) return false;
  for (char32_t c : points) {
    if (!FcCharSetHasChar(m.charset, c)) return false;
  }
  return true;
}

bool hasChinese(const Match& m) {
  return hasAll(m, {kChineseProbe[0], kChineseProbe[1], kChineseProbe[2], kChineseProbe[3]});
}

}  // namespace

Result<FontFaces> FindFontFaces() {
  // lang=zh-cn picks the Simplified Chinese member of a collection; fontconfig
  // falls back to a Latin face silently, hence the glyph check.
  std::optional<Match> regular = matchName("sans-serif:lang=zh-cn");
  if (!regular || !hasChinese(*regular)) {
    return Error(
        "找不到中文字体，无法显示界面。请安装 fonts-noto-cjk 或 fonts-wqy-microhei。\n"
        "No Chinese font is installed; install fonts-noto-cjk or fonts-wqy-microhei.");
  }
  FontFaces faces;
  faces.regular = regular->face;
  std::optional<Match> bold = matchName("sans-serif:lang=zh-cn:weight=bold");
  if (bold && hasChinese(*bold) && bold->weight >= FC_WEIGHT_DEMIBOLD) {
    faces.bold = bold->face;
  } else {
    faces.bold = regular->face;
    faces.bold.syntheticBold = true;
  }
  std::optional<Match> icons = matchName(":charset=f019");
  if (icons && hasAll(*icons, {kIconDownload, kIconFolderOpen})) faces.icons = icons->face;
  return faces;
}

Result<FontFace> FindFaceForCodePoint(char32_t c) {
  Pattern request(FcPatternCreate());
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, c);
  FcPatternAddCharSet(request.get(), FC_CHARSET, wanted);
  FcCharSetDestroy(wanted);
  FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  std::optional<Match> m = matchPattern(std::move(request));
  if (!m || !hasAll(*m, {c})) return Errorf("no installed font has U+%04X", static_cast<unsigned>(c));
  return m->face;
}

}  // namespace kelto
