#include "gui/toolkit.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/utf8.h"
#include "gui/fonts.h"

namespace kelto {
namespace {

std::string hiddenLabel(std::string_view key) {
  std::string label = "##";
  label += key;
  return label;
}

}  // namespace
namespace {

// A Chinese character that may be part of a label: not punctuation (CJK
// symbols, fullwidth forms' punctuation, general punctuation such as "…").
bool labelCharacter(std::string_view token) {
  if (token.size() < 2) return false;
  const char32_t r = DecodeRune(token, 0).codePoint;
  const bool punctuation = (r >= 0x2000 && r <= 0x206F) || (r >= 0x3000 && r <= 0x303F) ||
                           (r >= 0xFF00 && r <= 0xFF0F) || (r >= 0xFF1A && r <= 0xFF20) ||
                           (r >= 0xFF3B && r <= 0xFF40) || (r >= 0xFF5B && r <= 0xFF65);
  return !punctuation;
}

// The pieces a line may be broken between: a run of ASCII characters other
// than blanks (a word, a number, a digest, a link), a blank, a line break, or
// any other single character (Chinese has no blanks between words). A
// Chinese label directly before "=value" stays with it ("本地=02e3…").
std::vector<std::string_view> wrapTokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t start = i;
    size_t end = i + 1;
    if (c > ' ' && c < 0x80) {
      while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ' &&
             static_cast<unsigned char>(text[end]) < 0x80) {
        ++end;
      }
      if (c == '=') {
        while (!tokens.empty() && labelCharacter(tokens.back())) {
          start = static_cast<size_t>(tokens.back().data() - text.data());
          tokens.pop_back();
        }
      }
    } else if (c >= 0x80) {
      end = i + DecodeRune(text, i).size;
    }
    tokens.push_back(text.substr(start, end - start));
    i = end;
  }
  return tokens;
}

}  // namespace

std::vector<std::string> WrapLines(const ImFont* font, std::string_view text, float width) {
  auto measure = [font](std::string_view s) {
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
  };
  std::vector<std::string> lines;
  std::string line;
  auto endLine = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
    line.clear();
  };
  for (std::string_view token : wrapTokens(text)) {
    if (token == "\n") {
      endLine();
      continue;
    }
    if (token == " ") {
      if (line.empty()) continue;  // no line starts with a blank
      if (measure(line + " ") > width) {
        endLine();
      } else {
        line += ' ';
      }
      continue;
    }
    if (!line.empty() && measure(line + std::string(token)) > width) endLine();
    if (line.empty() && measure(token) > width) {
      // A word longer than a whole line is broken between characters.
      for (size_t i = 0; i < token.size();) {
        const size_t size = DecodeRune(token, i).size;
        std::string_view piece = token.substr(i, size);
        if (!line.empty() && measure(line + std::string(piece)) > width) endLine();
        line += piece;
        i += size;
      }
      continue;
    }
    line += token;
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

std::string FitText(const ImFont* font, std::string_view text, float width) {
  auto measure = [font](std::string_view s) {
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
  };
  if (measure(text) <= width) return std::string(text);
  static constexpr std::string_view kEllipsis = "…";
  // Byte offsets of the character boundaries; the longest prefix that fits
  // with the ellipsis is found by halving.
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size();) {
    i += DecodeRune(text, i).size;
    ends.push_back(i);
  }
  size_t low = 0, high = ends.size();  // prefixes of `low` characters fit
  while (low < high) {
    size_t mid = (low + high + 1) / 2;
    std::string candidate(text.substr(0, ends[mid - 1]));
    candidate += kEllipsis;
    if (measure(candidate) <= width) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  if (low == 0) return measure(kEllipsis) <= width ? std::string(kEllipsis) : std::string();
  return std::string(text.substr(0, ends[low - 1])) + std::string(kEllipsis);
}

std::string FitTextMiddle(const ImFont* font, std::string_view text, float width) {
  auto measure = [font](std::string_view s) {
    return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
  };
  if (measure(text) <= width) return std::string(text);
  static constexpr std::string_view kEllipsis = "…";
  const float room = width - measure(kEllipsis);
  // The end kept: the extension whole, and more of the name before it up to
  // a third of the room.
  const size_t dot = text.rfind('.');
  const bool hasExtension = dot != std::string_view::npos && dot > 0 && text.size() - dot <= 16;
  const float extension = hasExtension ? measure(text.substr(dot)) : 0;
  if (room <= 0 || extension > room) return FitText(font, text, width);
  float tailBudget = std::max(extension, room / 3);
  // Two extensions ("part3.rar", "tar.gz") stay together when they take at
  // most half the room.
  if (const size_t before = hasExtension ? text.rfind('.', dot - 1) : std::string_view::npos;
      before != std::string_view::npos && before > 0) {
    const float both = measure(text.substr(before + 1));
    if (both <= room / 2) tailBudget = std::max(tailBudget, both);
  }
  std::vector<size_t> starts;  // byte offsets of the characters, and the end
  for (size_t i = 0; i < text.size(); i += DecodeRune(text, i).size) starts.push_back(i);
  starts.push_back(text.size());
  // Both searches halve: cards draw their names at every frame.
  size_t low = 1, high = starts.size() - 1;  // the longest end within the budget starts at starts[high]
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (measure(text.substr(starts[mid])) <= tailBudget) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  size_t tail = starts[high];
  if (hasExtension && tail > dot) tail = dot;  // fits: extension <= room
  const std::string_view end = text.substr(tail);
  const float headRoom = room - measure(end);
  size_t lowHead = 0, highHead = starts.size() - 1;  // the longest start that fits ends at starts[lowHead]
  while (lowHead < highHead) {
    const size_t mid = (lowHead + highHead + 1) / 2;
    if (starts[mid] <= tail && measure(text.substr(0, starts[mid])) <= headRoom) {
      lowHead = mid;
    } else {
      highHead = mid - 1;
    }
  }
  return std::string(text.substr(0, starts[lowHead])) + std::string(kEllipsis) + std::string(end);
}

std::string IconText(const Gui& gui, Icon icon) {
  if (icon == Icon::None || !gui.fonts() || !gui.fonts()->hasIcons()) return {};
  return EncodeUtf8(icon == Icon::Download ? kIconDownload : kIconFolderOpen);
}

void Label::Draw(Gui& gui, float maxWidth) const {
  gui.Need(text);
  gui.Need("…");
  if (bold) ImGui::PushFont(gui.boldFont());
  if (std::isfinite(maxWidth)) {
    std::string shown = cutMiddle ? FitTextMiddle(ImGui::GetFont(), text, maxWidth)
                                  : FitText(ImGui::GetFont(), text, maxWidth);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  } else {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  }
  if (bold) ImGui::PopFont();
}

std::string Button::Caption(const Gui& gui) const {
  std::string icon = IconText(gui, this->icon);
  if (icon.empty()) return text;
  return text.empty() ? icon : icon + " " + text;
}

float Button::Width(Gui& gui) const {
  if (!visible) return 0;
  std::string caption = Caption(gui);
  return ImGui::CalcTextSize(caption.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
}

void Button::Draw(Gui& gui, std::string_view key) const {
  if (!visible) return;
  std::string caption = Caption(gui);
  gui.Need(caption);
  // "###key" keys the button by name, not by its changing caption.
  std::string label = caption + "###";
  label += key;
  ImGui::BeginDisabled(!enabled);
  bool tapped = ImGui::Button(label.c_str());
  ImGui::EndDisabled();
  gui.Trace(key);
  if (tapped && enabled && onTapped) gui.Defer(onTapped);
}

std::string PastedAsOneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF is one break
    out += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
  }
  return out;
}

void Entry::SetText(std::string value) {
  text = std::move(value);
  ++revision_;
}

bool Entry::Draw(Gui& gui, std::string_view key, float width) {
  gui.Need(text);
  gui.Need(placeholder);
  std::string label = hiddenLabel(key);
  if (drawnRevision_ != revision_) {
    // An active field shows its own edit buffer; drop the edit so that a
    // text set from outside is what the field shows. ImGui keeps the edit
    // state of the field last edited (its horizontal scroll above all) and
    // takes it up again when the field is entered next: forgotten too, or
    // after a long link the emptied field would show neither caret nor
    // placeholder, both scrolled out of view.
    const ImGuiID id = ImGui::GetID(label.c_str());
    if (ImGui::GetActiveID() == id) ImGui::ClearActiveID();
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(id)) state->ID = 0;
    drawnRevision_ = revision_;
  }
  id_ = ImGui::GetID(label.c_str());
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
  if (std::exchange(selectAll_, false)) {
    if (ImGui::GetActiveID() == id_) ImGui::ClearActiveID();  // taken afresh, so that all is selected
    ImGui::SetKeyboardFocusHere();
    flags |= ImGuiInputTextFlags_AutoSelectAll;
  }
  ImGui::SetNextItemWidth(width);
  bool entered = ImGui::InputTextWithHint(label.c_str(), placeholder.c_str(), &text, flags);
  gui.Trace(key);
  if (entered && onSubmitted) {
    gui.Defer([this] { onSubmitted(text); });
  }
  return entered;
}

std::pair<size_t, size_t> Entry::SelectionOrAll() const {
  const ImGuiInputTextState* state = id_ ? ImGui::GetInputTextState(id_) : nullptr;
  if (!state || drawnRevision_ != revision_ || !state->HasSelection()) return {0, text.size()};
  const int a = std::min(state->Stb.select_start, state->Stb.select_end);
  const int b = std::max(state->Stb.select_start, state->Stb.select_end);
  const ImWchar* w = state->TextW.Data;
  if (!w || b > state->CurLenW) return {0, text.size()};
  const size_t first = static_cast<size_t>(ImTextCountUtf8BytesFromStr(w, w + a));
  const size_t last = first + static_cast<size_t>(ImTextCountUtf8BytesFromStr(w + a, w + b));
  if (last > text.size()) return {0, text.size()};
  return {first, last};
}

void Select::SetSelected(std::string_view option) {
  auto it = std::find(options.begin(), options.end(), option);
  if (it == options.end()) return;
  int index = static_cast<int>(it - options.begin());
  if (index == selected) return;
  selected = index;
  if (onChanged) onChanged(options[index]);
}

std::string Select::Selected() const {
  if (selected < 0 || selected >= static_cast<int>(options.size())) return {};
  return options[selected];
}

const std::string& Select::Shown() const {
  if (selected < 0 || selected >= static_cast<int>(options.size())) return placeholder;
  return options[selected];
}

void Select::Draw(Gui& gui, std::string_view key, float width) {
  const std::string& shown = Shown();
  gui.Need(shown);
  std::string label = hiddenLabel(key);
  ImGui::SetNextItemWidth(width);
  bool open = ImGui::BeginCombo(label.c_str(), shown.c_str());
  gui.Trace(key);
  if (!open) return;
  gui.PushScope(key);
  for (size_t i = 0; i < options.size(); ++i) {
    const std::string& option = options[i];
    gui.Need(option);
    bool isSelected = static_cast<int>(i) == selected;
    if (ImGui::Selectable(option.c_str(), isSelected)) {
      gui.Defer([this, option] { SetSelected(option); });
    }
    gui.Trace(option);
    if (isSelected) ImGui::SetItemDefaultFocus();
  }
  gui.PopScope();  // inside the popup, where it was pushed
  ImGui::EndCombo();
}

void ProgressBar::SetValue(double v) {
  value = v;
  Refresh();
}

double ProgressBar::Fraction() const {
  if (max <= min) return 0;
  return std::clamp((value - min) / (max - min), 0.0, 1.0);
}

void ProgressBar::Refresh() {
  if (textFormatter) {
    text = textFormatter();
    return;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d%%", static_cast<int>(Fraction() * 100));
  text = buf;
}

// The text is drawn twice, each time clipped to one part of the bar: in
// `textOnFill` over the filled part, in the theme's text colour over the
// rest, so that it reads wherever the fill's edge runs through it.
void ProgressBar::Draw(Gui& gui, std::string_view key, float width) const {
  gui.Need(text);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + width, min.y + ImGui::GetFrameHeight());
  ImGui::Dummy(ImVec2(width, max.y - min.y));
  gui.Trace(key);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
  if (style.FrameBorderSize > 0) {
    draw->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding, 0, style.FrameBorderSize);
  }
  const float edge = min.x + static_cast<float>(Fraction()) * width;
  const ImU32 fillColor = fill ? PackColor(*fill) : ImGui::GetColorU32(ImGuiCol_PlotHistogram);
  if (edge > min.x) draw->AddRectFilled(min, ImVec2(edge, max.y), fillColor, style.FrameRounding);
  if (text.empty()) return;
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  const ImVec2 at(std::round(min.x + (width - size.x) / 2), std::round(min.y + (max.y - min.y - size.y) / 2));
  draw->PushClipRect(min, ImVec2(edge, max.y), true);
  draw->AddText(at, PackColor(textOnFill), text.c_str());
  draw->PopClipRect();
  draw->PushClipRect(ImVec2(edge, min.y), max, true);
  draw->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
  draw->PopClipRect();
}

}  // namespace kelto
