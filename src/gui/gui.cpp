/*
 * Turns the light theme into an ImGui style and drives the passes that make up one frame.
 * BuildFrame runs the caller's build, during which widgets report their texts through Need, queue
 * actions through Defer and record rectangles through Trace; it then repeats the build while
 * glyphs are missing or the layout has not settled. BetweenFrames follows once drawing is over,
 * running the queue and growing the atlas. With a null FontSet the glyph steps drop out and
 * ImGui's current font is used.
 */
#include "gui/gui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "gui/fonts.h"

namespace kelto {

uint32_t PackColor(Color c) { return IM_COL32(c.R, c.G, c.B, c.A); }

double RelativeLuminance(Color c) {
  // Undoes the sRGB curve, which is a straight line near black and a power above it: 10 gives
  // 0.0392 and is divided by 12.92, while 11 gives 0.0431 and takes the power.
  auto linear = [](uint8_t v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.R) + 0.7152 * linear(c.G) + 0.0722 * linear(c.B);
}

double ContrastRatio(Color a, Color b) {
  double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  // Max over min makes the order of the arguments irrelevant, and 0.05 keeps the divisor above
  // zero: white on black is 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

struct NamedEntry {
  std::string_view name;
  Color color;
};

// "foreground" must stay the second entry, because NamedColor falls back to it by index.
constexpr NamedEntry kLightColors[] = {
    {"background", {250, 250, 251, 255}},
    {"foreground", {31, 41, 55, 255}},
    {"inputBackground", {243, 244, 246, 255}},
    {"separator", {220, 223, 228, 255}},
    {"primary", {41, 111, 246, 255}},
    {"button", {229, 231, 235, 255}},
    {"hover", {209, 213, 219, 255}},
    {"pressed", {190, 195, 204, 255}},
    {"disabled", {156, 163, 175, 255}},
    {"placeHolder", {130, 137, 150, 255}},
    {"overlay", {255, 255, 255, 255}},
};

// `alpha` multiplies the colour's own alpha, so an opaque "primary" with 0.18 becomes an 18% tint.
ImVec4 vec(Color c, float alpha = 1.0f) {
  return ImVec4(c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f * alpha);
}

}  // namespace

Color Theme::NamedColor(std::string_view name) const {
  for (const auto& entry : kLightColors) {
    if (entry.name == name) return entry.color;
  }
  return kLightColors[1].color;
}

void Theme::Apply(float scale, ImGuiStyle& style) const {
  // Starting from a fresh style keeps a second Apply from scaling sizes that were already scaled.
  style = ImGuiStyle();
  ImGui::StyleColorsLight(&style);
  style.WindowPadding = ImVec2(kInnerPadding, kInnerPadding);
  style.FramePadding = ImVec2(8, 5);
  style.ItemSpacing = ImVec2(kPadding, kPadding);
  style.ItemInnerSpacing = ImVec2(kPadding, 4);
  style.WindowRounding = 0;
  style.ChildRounding = 0;
  style.FrameRounding = 4;
  style.PopupRounding = 4;
  style.GrabRounding = 4;
  style.ScrollbarSize = 12;
  style.ScrollbarRounding = 6;
  style.WindowBorderSize = 0;
  style.FrameBorderSize = 1;
  style.PopupBorderSize = 1;
  style.WindowTitleAlign = ImVec2(0.0f, 0.5f);
  style.DisabledAlpha = 0.45f;
  // Must follow the size assignments, since it multiplies what is stored and rounds down: a frame
  // padding of 5 at scale 1.5 becomes 7.
  style.ScaleAllSizes(scale);

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = vec(NamedColor("foreground"));
  c[ImGuiCol_TextDisabled] = vec(NamedColor("placeHolder"));
  c[ImGuiCol_WindowBg] = vec(NamedColor("background"));
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = vec(NamedColor("overlay"));
  c[ImGuiCol_Border] = vec(NamedColor("separator"));
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = ImVec4(1, 1, 1, 1);
  c[ImGuiCol_FrameBgHovered] = ImVec4(1, 1, 1, 1);
  c[ImGuiCol_FrameBgActive] = ImVec4(1, 1, 1, 1);
  c[ImGuiCol_TitleBg] = vec(NamedColor("inputBackground"));
  c[ImGuiCol_TitleBgActive] = vec(NamedColor("inputBackground"));
  c[ImGuiCol_Button] = vec(NamedColor("button"));
  c[ImGuiCol_ButtonHovered] = vec(NamedColor("hover"));
  c[ImGuiCol_ButtonActive] = vec(NamedColor("pressed"));
  c[ImGuiCol_Header] = vec(NamedColor("primary"), 0.18f);
  c[ImGuiCol_HeaderHovered] = vec(NamedColor("primary"), 0.12f);
  c[ImGuiCol_HeaderActive] = vec(NamedColor("primary"), 0.25f);
  c[ImGuiCol_PlotHistogram] = vec(NamedColor("primary"));
  c[ImGuiCol_PlotHistogramHovered] = vec(NamedColor("primary"));
  c[ImGuiCol_CheckMark] = vec(NamedColor("primary"));
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = vec(NamedColor("hover"));
  c[ImGuiCol_ScrollbarGrabHovered] = vec(NamedColor("pressed"));
  c[ImGuiCol_ScrollbarGrabActive] = vec(NamedColor("disabled"));
  c[ImGuiCol_Separator] = vec(NamedColor("separator"));
  c[ImGuiCol_TextSelectedBg] = vec(NamedColor("primary"), 0.30f);
  c[ImGuiCol_NavHighlight] = vec(NamedColor("primary"));
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.1f, 0.1f, 0.12f, 0.35f);
}

Gui::Gui(FontSet* fonts, float scale) : fonts_(fonts), scale_(scale) {}

ImFont* Gui::regularFont() const { return fonts_ ? fonts_->regular() : ImGui::GetFont(); }
ImFont* Gui::boldFont() const { return fonts_ ? fonts_->bold() : ImGui::GetFont(); }
ImFont* Gui::badgeFont() const { return fonts_ ? fonts_->badge() : ImGui::GetFont(); }

void Gui::Need(std::string_view text) {
  if (fonts_) fonts_->Need(text);
}

void Gui::Defer(std::function<void()> fn) { deferred_.push_back(std::move(fn)); }

// Runs in each build pass, so the record holds only the last pass and no items from an abandoned
// layout.
void Gui::BeginFrame() { traced_.clear(); }

bool LayoutPending() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (const ImGuiWindow* w : g.Windows) {
    if (!w->Active) continue;
    // Measured in this frame, shown or placed in the next (a popup or a
    // dialog that just opened, a window that fits its content).
    if (w->Hidden || w->Appearing || w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0) return true;
    // Scroll range and scrollbars come from the previous frame's content:
    // content that changed its size shows as it should one frame later.
    if (w->ContentSizeExplicit.x == 0 &&
        w->ContentSize.x != IM_FLOOR(w->DC.CursorMaxPos.x - w->DC.CursorStartPos.x)) {
      return true;
    }
    // ImGui stores the content size rounded down, so the fresh extent is rounded alike; otherwise
    // a height of 120.6 would never equal the stored 120 and the layout would seem unsettled
    // forever.
    if (w->ContentSizeExplicit.y == 0 &&
        w->ContentSize.y != IM_FLOOR(w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y)) {
      return true;
    }
  }
  return false;
}

bool Gui::BuildFrame(const std::function<void()>& build, const std::function<void()>& uploadAtlas) {
  build();
  bool rebuilt = false;
  for (int again = 0; again < 2 && fonts_ && fonts_->HasPending(); ++again) {
    // Glyphs still pending without a rebuild would give the same frame again, so the loop stops
    // here.
    if (!fonts_->RebuildIfNeeded()) break;
    ImGui::GetIO().FontDefault = fonts_->regular();
    if (uploadAtlas) uploadAtlas();
    rebuilt = true;
    build();
  }
  // What opened or changed in this frame is shown settled, without waiting
  // for input to bring the next frame.
  for (int again = 0; again < kLayoutFrames && LayoutPending(); ++again) build();
  // Reports the atlas only, not extra layout passes. Glyphs first requested in those passes wait
  // for BetweenFrames.
  return rebuilt;
}

bool Gui::BetweenFrames(bool* atlasRebuilt) {
  bool changed = false;
  // Actions may defer more actions; those run in this same pass.
  while (!deferred_.empty()) {
    std::vector<std::function<void()>> batch;
    // The batch is moved out first because an action calling Defer would otherwise grow the vector
    // being iterated.
    batch.swap(deferred_);
    for (auto& fn : batch) fn();
    changed = true;
  }
  // Comes after the actions, so glyphs they ask for are included in this rebuild.
  bool rebuilt = fonts_ && fonts_->RebuildIfNeeded();
  if (rebuilt) ImGui::GetIO().FontDefault = fonts_->regular();
  if (atlasRebuilt) *atlasRebuilt = rebuilt;
  return changed || rebuilt;
}

void Gui::PushScope(std::string_view key) {
  // Both ends are passed because a string_view need not end in a null character.
  ImGui::PushID(key.data(), key.data() + key.size());
  scopes_.emplace_back(key);
}

void Gui::PopScope() {
  ImGui::PopID();
  scopes_.pop_back();
}

void Gui::Trace(std::string_view name) {
  if (!tracing_) return;
  std::string key;
  for (const auto& scope : scopes_) {
    key += scope;
    key += '/';
  }
  // Scopes "list" and "row" with the name "title" give "list/row/title". A key used twice in a
  // pass keeps the later rectangle.
  key += name;
  ImVec2 min = ImGui::GetItemRectMin();
  ImVec2 max = ImGui::GetItemRectMax();
  traced_[key] = ItemRect{min.x, min.y, max.x, max.y};
}

}  // namespace kelto
