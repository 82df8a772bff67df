#include "gui/font_lookup.h"

#include <optional>
#include <span>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/format.h"
#include "base/path.h"
#include "platform/files.h"
#include "platform/mapped_file.h"
#include "platform/wide_text.h"

#include <windows.h>

namespace kelto {
namespace {

struct Candidate {
  const char* file;
  int index;  // face inside a collection
};

// Simplified Chinese faces, best first: Microsoft YaHei (a collection since
// Windows 8, a single face before), then SimHei and SimSun.
constexpr Candidate kChineseFaces[] = {
    {"msyh.ttc", 0}, {"msyh.ttf", 0}, {"simhei.ttf", 0}, {"simsun.ttc", 0},
};
constexpr Candidate kYaHeiBold[] = {{"msyhbd.ttc", 0}, {"msyhbd.ttf", 0}};

// Faces searched for characters the Chinese face lacks: symbols, emoji and
// the scripts of other languages.
constexpr Candidate kFallbackFaces[] = {
    {"segoeui.ttf", 0}, {"seguisym.ttf", 0}, {"seguiemj.ttf", 0}, {"arial.ttf", 0},   {"malgun.ttf", 0},
    {"meiryo.ttc", 0},  {"msgothic.ttc", 0}, {"nirmala.ttf", 0},  {"leelawui.ttf", 0}, {"ebrima.ttf", 0},
    {"gadugi.ttf", 0},  {"seguihis.ttf", 0}, {"tahoma.ttf", 0},   {"msyh.ttc", 0},     {"simsun.ttc", 0},
};

std::string fontsFolder() {
  wchar_t windows[MAX_PATH + 1];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH + 1);
  std::string folder = n > 0 && n <= MAX_PATH ? platform::Utf8FromWide(std::wstring_view(windows, n)) : "C:\\Windows";
  return JoinPath(folder, "Fonts");
}

bool exists(const std::string& path) {
  Result<platform::FileInfo> info = platform::StatPath(path);
  return info.ok() && !info->isFolder;
}

// The first candidate whose file is installed.
std::optional<FontFace> firstInstalled(const std::string& folder, std::span<const Candidate> candidates) {
  for (const Candidate& c : candidates) {
    std::string path = JoinPath(folder, c.file);
    if (exists(path)) return FontFace{path, c.index, false};
  }
  return std::nullopt;
}

// Whether the face at `path` has a glyph for `c`. The file is mapped rather
// than opened by FreeType, whose file names are ANSI text on Windows.
bool hasGlyph(FT_Library lib, const std::string& path, int index, char32_t c) {
  Result<platform::MappedFile> data = platform::MappedFile::Open(path);
  if (!data) return false;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data->data()), static_cast<FT_Long>(data->size()),
                         index, &face) != 0) {
    return false;
  }
  bool has = FT_Get_Char_Index(face, c) != 0;
  FT_Done_Face(face);
  return has;
}

}  // namespace

Result<FontFaces> FindFontFaces() {
  std::string folder = fontsFolder();
  std::optional<FontFace> regular = firstInstalled(folder, kChineseFaces);
  if (!regular) {
    return Errorf(
        "找不到中文字体，无法显示界面。请确认 %s 中有微软雅黑（msyh.ttc）、黑体（simhei.ttf）或宋体（simsun.ttc）。\n"
        "No Chinese font found: %s holds none of msyh.ttc (Microsoft YaHei), simhei.ttf (SimHei) or simsun.ttc "
        "(SimSun).",
        folder, folder);
  }
  FontFaces faces;
  faces.regular = *regular;
  std::optional<FontFace> bold;
  if (BaseName(regular->file).rfind("msyh.", 0) == 0) bold = firstInstalled(folder, kYaHeiBold);
  if (bold) {
    faces.bold = *bold;
  } else {
    faces.bold = *regular;
    faces.bold.syntheticBold = true;
  }
  // Windows has no Font Awesome: faces.icons stays empty and the buttons
  // show their text only.
  return faces;
}

Result<FontFace> FindFaceForCodePoint(char32_t c) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return Error("无法初始化 FreeType");
  std::string folder = fontsFolder();
  std::optional<FontFace> found;
  for (const Candidate& candidate : kFallbackFaces) {
    std::string path = JoinPath(folder, candidate.file);
    if (exists(path) && hasGlyph(lib, path, candidate.index, c)) {
      found = FontFace{path, candidate.index, false};
      break;
    }
  }
  FT_Done_FreeType(lib);
  if (!found) return Errorf("no installed font has U+%04X", static_cast<unsigned>(c));
  return *found;
}

}  // namespace kelto
