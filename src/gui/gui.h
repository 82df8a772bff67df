#pragma once

// The drawing context shared by every widget of a window: fonts, theme
// colours, the scale of the screen, actions deferred to the end of the frame,
// and the record of where named items were drawn (read by tests).
//
// GUI thread only. Widgets keep their state in plain fields computed outside
// drawing; their Draw functions read those fields and issue ImGui calls, and
// anything a tap changes runs after the frame through Defer().

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct ImFont;
struct ImGuiStyle;

namespace kelto {

class FontSet;

// 8 bits per component, not premultiplied.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

uint32_t PackColor(Color c);  // ImGui's ImU32 layout

// WCAG 2 relative luminance (0 black .. 1 white) of an opaque colour, and the
// contrast ratio of two (1 .. 21); text wants 4.5, larger shapes 3.
double RelativeLuminance(Color c);
double ContrastRatio(Color a, Color b);

// The window's light theme. Sizes are in unscaled units.
struct Theme {
  static constexpr float kPadding = 6.0f;      // the theme's standard spacing
  static constexpr float kInnerPadding = 8.0f;  // inside cards and the input area

  // Colours looked up by name: "background", "foreground", "inputBackground",
  // "separator", "primary", "button", "hover", "pressed", "disabled",
  // "placeHolder", "overlay". An unknown name gives the foreground.
  Color NamedColor(std::string_view name) const;

  // ImGui's style from the theme, sizes multiplied by `scale`.
  void Apply(float scale, ImGuiStyle& style) const;
};

struct ItemRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float centerX() const { return (x0 + x1) / 2; }
  float centerY() const { return (y0 + y1) / 2; }
};

// After a frame was built (Render): true when the next frame would lay out
// differently with nothing else changed, because ImGui measures before it
// places: a window or popup that appeared or fits itself to its content, or
// content whose size changed (the scroll range follows a frame later).
bool LayoutPending();

class Gui {
 public:
  // `fonts` may be null: ImGui's own font is used (tests of pure layout).
  Gui(FontSet* fonts, float scale);

  float scale() const { return scale_; }
  float px(float units) const { return units * scale_; }
  const Theme& theme() const { return theme_; }
  FontSet* fonts() const { return fonts_; }
  ImFont* regularFont() const;
  ImFont* boldFont() const;
  ImFont* badgeFont() const;

  // Asks for the glyphs of a text about to be drawn (see FontSet::Need).
  void Need(std::string_view text);

  // Runs `fn` after the frame, when no widget is being drawn.
  void Defer(std::function<void()> fn);

  // Called after NewFrame, before drawing.
  void BeginFrame();
  // Builds a frame with `build` (NewFrame to Render). A text seen for the
  // first time asks for glyphs the atlas lacks: the atlas gets them,
  // `uploadAtlas` hands the new atlas to the renderer (the frame is drawn
  // with its texture) and the frame is built again, so that no character is
  // ever shown as the replacement glyph. A frame whose layout is still
  // settling (LayoutPending) is built again too, at most kLayoutFrames
  // times. True when the atlas was rebuilt.
  static constexpr int kLayoutFrames = 3;
  bool BuildFrame(const std::function<void()>& build, const std::function<void()>& uploadAtlas = {});
  // Called after the frame was rendered: runs the deferred actions and
  // rebuilds the font atlas when a text needed new glyphs. True when
  // something changed that the next frame must show (then the renderer must
  // also upload the atlas again if `atlasRebuilt` was set).
  bool BetweenFrames(bool* atlasRebuilt);

  // ID scopes: ImGui's ID stack plus a readable key prefix for the trace.
  void PushScope(std::string_view key);
  void PopScope();

  // Records the last item's rectangle under the current scope and `name`
  // (only while tracing is on).
  void Trace(std::string_view name);
  void SetTracing(bool on) { tracing_ = on; }
  // Items of the last frame, keyed "scope/name" (or "name" at top level).
  const std::unordered_map<std::string, ItemRect>& traced() const { return traced_; }

 private:
  FontSet* fonts_;
  float scale_;
  Theme theme_;
  std::vector<std::function<void()>> deferred_;
  std::vector<std::string> scopes_;
  bool tracing_ = false;
  std::unordered_map<std::string, ItemRect> traced_;
};

// Pushes a scope for the lifetime of the object.
class GuiScope {
 public:
  GuiScope(Gui& gui, std::string_view key) : gui_(gui) { gui_.PushScope(key); }
  ~GuiScope() { gui_.PopScope(); }
  GuiScope(const GuiScope&) = delete;
  GuiScope& operator=(const GuiScope&) = delete;

 private:
  Gui& gui_;
};

}  // namespace kelto
