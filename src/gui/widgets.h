#pragma once

// Pieces of the task card that are drawn directly: the status badge and the
// card background; and the two path functions the window uses with the
// folder dialog and the "打开位置" button.
//
// GUI thread only (the path functions are pure and run anywhere).

#include <string>
#include <string_view>

#include <imgui.h>

#include "base/error.h"
#include "gui/gui.h"

namespace kelto {

struct Rectangle {
  Color fill;
  Color stroke;
  float strokeWidth = 0;  // unscaled units; 0: no outline
  float cornerRadius = 0;

  void Draw(Gui& gui, ImVec2 min, ImVec2 max) const;
};

struct TextObject {
  std::string text;
  Color color;
  float size = 0;  // unscaled text units
  bool bold = false;
  bool centered = false;
};

// The status word on its colour.
class statusBadge {
 public:
  Rectangle bg;
  TextObject text;

  // Replaces the word and the fill colour.
  void Set(std::string word, Color color);
  // Size of the composed object: the word inset by the theme's padding.
  ImVec2 Size(Gui& gui) const;
  // Draws the composed object with its top-left corner at `pos`.
  void Draw(Gui& gui, ImVec2 pos) const;
};

statusBadge newStatusBadge(std::string word, Color color);

// The card's background: the theme's "inputBackground" with a one-unit
// "separator" outline and square corners; the colours are read once, here.
Rectangle newCardBackground(const Theme& theme);

// The folder a location picked in the folder dialog names, as a path of
// this platform (percent escapes of a file URI decoded, cleaned).
std::string localPathFromURI(std::string_view location);

// The path part of a location: after "file://" and the host, up to any query,
// percent-decoded. A location without a scheme is its own path part.
std::string uriPathPart(std::string_view location);

// A URI path part as a Windows path: "/C:/Users/a/" gives "C:\Users\a";
// separators become backslashes and the path is cleaned by Windows rules.
std::string windowsPathFromURIPath(std::string_view path);

// Shows the file selected in the file manager. Fails with "文件路径为空"
// when the path is empty or white space only.
Result<void> openFileLocation(const std::string& path);

}  // namespace kelto
