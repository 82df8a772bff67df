/*
 * Draws rectangles and status badges through ImGui's window draw list, and turns location URIs
 * into file paths. A badge is sized from its measured word plus padding, then drawn as a rectangle
 * with the word centred on it. For URIs, uriPathPart strips scheme, host, query and fragment and
 * decodes escapes, and windowsPathFromURIPath rewrites and cleans such a path by Windows rules.
 * openFileLocation rejects a blank path before handing it to the platform.
 */
#include "gui/widgets.h"

#include <vector>

#include "base/utf8.h"
#include "platform/reveal.h"

namespace kelto {

void Rectangle::Draw(Gui& gui, ImVec2 min, ImVec2 max) const {
  ImDrawList* list = ImGui::GetWindowDrawList();
  float rounding = gui.px(cornerRadius);
  list->AddRectFilled(min, max, PackColor(fill), rounding);
  if (strokeWidth > 0) list->AddRect(min, max, PackColor(stroke), rounding, 0, gui.px(strokeWidth));
}

void statusBadge::Set(std::string word, Color color) {
  text.text = std::move(word);
  bg.fill = color;
}

namespace {

// Insets of the word on its rectangle, in unscaled units.
constexpr float kBadgePadX = Theme::kPadding + 2;
constexpr float kBadgePadY = Theme::kPadding / 2;

}  // namespace

ImVec2 statusBadge::Size(Gui& gui) const {
  ImFont* font = text.bold ? gui.badgeFont() : gui.regularFont();
  // FLT_MAX and 0 turn off the width limit and wrapping, so the word is not broken to fit a width.
  ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.text.c_str());
  return ImVec2(size.x + 2 * gui.px(kBadgePadX), size.y + 2 * gui.px(kBadgePadY));
}

void statusBadge::Draw(Gui& gui, ImVec2 pos) const {
  gui.Need(text.text);
  ImVec2 size = Size(gui);
  bg.Draw(gui, pos, ImVec2(pos.x + size.x, pos.y + size.y));
  ImFont* font = text.bold ? gui.badgeFont() : gui.regularFont();
  ImVec2 textSize = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.text.c_str());
  ImVec2 at(pos.x + (size.x - textSize.x) / 2, pos.y + (size.y - textSize.y) / 2);
  ImGui::GetWindowDrawList()->AddText(font, font->FontSize, at, PackColor(text.color), text.text.c_str());
}

statusBadge newStatusBadge(std::string word, Color color) {
  statusBadge badge;
  badge.bg = Rectangle{color, color, 0, 0};
  badge.text = TextObject{std::move(word), Color{255, 255, 255, 255}, 12, true, true};
  return badge;
}

Rectangle newCardBackground(const Theme& theme) {
  return Rectangle{theme.NamedColor("inputBackground"), theme.NamedColor("separator"), 1, 0};
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as they are.
std::string percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: "%20" becomes 2 * 16 + 0 = 32, a blank, while a "%2" at the end is
    // kept.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool isWinSep(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string uriPathPart(std::string_view location) {
  size_t colon = location.find(':');
  bool hasScheme = colon != std::string_view::npos && colon > 1;  // "C:" is a drive, not a scheme
  for (size_t i = 0; hasScheme && i < colon; ++i) {
    char c = location[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    hasScheme = ok;
  }
  if (!hasScheme) return std::string(location);
  std::string_view rest = location.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    // The host is dropped; with no slash after it the path is empty.
    size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Cut before decoding, so an escaped "%3F" stays in the name as "?" instead of ending the path.
  size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return percentDecode(rest);
}

std::string windowsPathFromURIPath(std::string_view uriPath) {
  std::string path(uriPath);
  // A URI writes a drive path as "/C:/x"; with the leading slash left on, the volume check below
  // would miss the drive.
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }

  // Lexical cleaning by Windows rules, after the drive ("C:").
  std::string volume;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    volume = path.substr(0, 2);
  }
  std::string_view rest = std::string_view(path).substr(volume.size());
  // A bare "C:" becomes "C:." and an empty path ".".
  if (rest.empty()) return volume + ".";
  const bool rooted = isWinSep(rest[0]);
  std::string out;
  size_t dotdot = 0;  // out[0:dotdot] cannot be backtracked over
  if (rooted) {
    out = "\\";
    dotdot = 1;
  }
  const size_t n = rest.size();
  size_t r = rooted ? 1 : 0;
  while (r < n) {
    if (isWinSep(rest[r])) {
      ++r;
    } else if (rest[r] == '.' && (r + 1 == n || isWinSep(rest[r + 1]))) {
      ++r;
    } else if (rest[r] == '.' && r + 1 < n && rest[r + 1] == '.' && (r + 2 == n || isWinSep(rest[r + 2]))) {
      r += 2;
      // Drops the last element: for "C:/a/b/../c", out shrinks from "\a\b" to "\a" and ends as
      // "\a\c". At the root ".." is ignored, while a relative path keeps what it cannot resolve:
      // "a/../../b" gives "..\b".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !isWinSep(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '\\';
        out += "..";
        // Raising the floor keeps a later ".." from removing this one: "../.." stays two levels
        // up.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '\\';
      while (r < n && !isWinSep(rest[r])) out += rest[r++];
    }
  }
  if (out.empty()) out = ".";
  return volume + out;
}

Result<void> openFileLocation(const std::string& path) {
  // Trimming serves only this test; the path is passed on with its own blanks.
  if (TrimUnicodeSpace(path).empty()) return Error("文件路径为空");
  return platform::RevealFile(path);
}

}  // namespace kelto
