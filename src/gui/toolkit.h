#pragma once

// The toolkit pieces the windows are built from, drawn with ImGui: labels,
// single-line entry fields, buttons with icons, a drop-down, a progress bar
// whose text comes from a function. Each keeps its state in plain public
// fields; Draw reads them (an entry also takes what the user types) and a
// tap's handler runs after the frame (Gui::Defer).
//
// GUI thread only. Keys passed to Draw name the item inside the current
// scope (its ImGui ID and its trace name).

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/gui.h"

struct ImFont;

namespace kelto {

enum class Icon { None, Download, FolderOpen };

// The icon's text ("" for none, or when no icon font is installed).
std::string IconText(const Gui& gui, Icon icon);

// Lines of `text` no wider than `width` in `font`: broken at blanks, between
// Chinese characters and before or after a run of other characters (a word,
// a digest, a link), which is broken only when it is longer than a line;
// "\n" breaks a line.
std::vector<std::string> WrapLines(const ImFont* font, std::string_view text, float width);

// `text` when it is at most `width` wide in `font`; otherwise its longest
// start, cut between two characters, that fits with "…" after it ("" when not
// even "…" fits).
std::string FitText(const ImFont* font, std::string_view text, float width);

// `text` when it is at most `width` wide in `font`; otherwise its start and
// its end around "…", the end keeping the extension of a file name whole
// ("很长的文件名…part3.rar"). Cut between characters; as FitText when not even
// the extension fits.
std::string FitTextMiddle(const ImFont* font, std::string_view text, float width);

struct Label {
  std::string text;
  bool bold = false;
  bool cutMiddle = false;  // a file name: cut in the middle (FitTextMiddle)

  // Draws at the cursor, at most `maxWidth` wide: a longer text is cut
  // between two characters with "…" at its end (in its middle with
  // cutMiddle).
  void Draw(Gui& gui, float maxWidth = std::numeric_limits<float>::infinity()) const;
};

struct Button {
  Button() = default;
  explicit Button(std::string text, Icon icon = Icon::None, std::function<void()> onTapped = {})
      : text(std::move(text)), icon(icon), onTapped(std::move(onTapped)) {}

  std::string text;
  Icon icon = Icon::None;
  bool visible = true;
  bool enabled = true;
  std::function<void()> onTapped;

  void Show() { visible = true; }
  void Hide() { visible = false; }
  void Enable() { enabled = true; }
  void Disable() { enabled = false; }

  // The caption drawn: icon, blank, text.
  std::string Caption(const Gui& gui) const;
  // Width the button takes; 0 when hidden.
  float Width(Gui& gui) const;
  // Draws at the cursor when visible.
  void Draw(Gui& gui, std::string_view key) const;
};

// Pasted text as a single-line entry takes it: every line break (and tab)
// becomes a blank. ImGui would drop them, gluing the lines together.
std::string PastedAsOneLine(std::string_view text);

// A single-line entry. Copy, cut and paste go through the system clipboard
// (the GUI host connects ImGui's clipboard to the window system's, pasting
// through PastedAsOneLine).
class Entry {
 public:
  std::string text;
  std::string placeholder;
  std::function<void(const std::string&)> onSubmitted;  // Enter

  // Replaces the text, also while the user is editing the field, and starts
  // the field's view afresh (at the text's start, caret and placeholder in
  // view).
  void SetText(std::string value);
  // True when Enter was pressed in the field in this frame.
  bool Draw(Gui& gui, std::string_view key, float width);

  // The selected part of the text, as the field last showed it (also once
  // it has given up the keyboard, as when its menu opens): byte offsets
  // [first, second); the whole text when nothing is selected.
  std::pair<size_t, size_t> SelectionOrAll() const;
  // At the next draw the field takes the keyboard with all its text selected.
  void SelectAll() { selectAll_ = true; }

 private:
  uint64_t revision_ = 0;
  uint64_t drawnRevision_ = 0;
  unsigned int id_ = 0;  // ImGui's id of the field, as last drawn
  bool selectAll_ = false;
};

struct Select {
  std::vector<std::string> options;
  std::string placeholder = "(Select one)";
  int selected = -1;  // index into options; -1 shows the placeholder
  std::function<void(const std::string&)> onChanged;

  // Selects the option with this text and runs onChanged when the selection
  // changed; a text that is not an option changes nothing.
  void SetSelected(std::string_view option);
  // The selected option's text; empty when none.
  std::string Selected() const;
  // The text shown in the closed drop-down.
  const std::string& Shown() const;
  void Draw(Gui& gui, std::string_view key, float width);
};

struct ProgressBar {
  double min = 0;
  double max = 1;
  double value = 0;
  std::optional<Color> fill;  // the filled part; the theme's "primary" when unset
  Color textOnFill{255, 255, 255, 255};  // the text over the filled part
  // Text inside the bar; without it, the percentage.
  std::function<std::string()> textFormatter;
  std::string text;  // computed by Refresh

  void SetValue(double v);
  // Computes the text again.
  void Refresh();
  // Fraction of the bar filled, 0..1.
  double Fraction() const;
  void Draw(Gui& gui, std::string_view key, float width) const;
};

}  // namespace kelto
