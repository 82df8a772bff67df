#pragma once

// The GUI host: a toolkit window described by plain fields, and the loop that
// puts it on screen with GLFW 3, OpenGL 3.3 core and Dear ImGui.
//
// The loop sleeps while nothing happens and draws only what changed:
// - input is gathered into one frame at most every 1/30 s, followed by a few
//   more frames while hover and press states settle;
// - a frame whose drawing equals the one on screen is never rendered;
// - functions posted from other threads (App::Post) run at most once per
//   update interval, gathered, so a stream of engine updates costs one frame
//   per interval whatever else is drawn meanwhile;
// - a text field's caret is drawn at its blink changes only, and stops
//   blinking 10 s after the last input.
// Deferred widget actions run between frames; a frame that asks for glyphs
// the font atlas lacks is drawn again with them before it is shown.
//
// Everything here runs on the GUI thread, the thread that calls RunWindow.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "gui/app.h"
#include "gui/gui.h"

namespace kelto {

class Window {
 public:
  explicit Window(std::string title) : title_(std::move(title)) {}

  const std::string& title() const { return title_; }

  // Size in unscaled units; the host multiplies by the screen's scale.
  void Resize(float width, float height) {
    width_ = width;
    height_ = height;
  }
  float width() const { return width_; }
  float height() const { return height_; }
  // The smallest size the user can make it, in unscaled units; 0: no limit.
  void SetMinSize(float width, float height) {
    minWidth_ = width;
    minHeight_ = height;
  }
  float minWidth() const { return minWidth_; }
  float minHeight() const { return minHeight_; }
  void CenterOnScreen() { centered_ = true; }
  bool centered() const { return centered_; }
  // The window's class for the window system (X11's WM_CLASS), by which a
  // dock ties the window to its launcher. ASCII.
  void SetClassName(std::string name) { className_ = std::move(name); }
  const std::string& className() const { return className_; }

  // Whether the window has the keyboard; kept by the host.
  bool focused() const { return focused_; }
  void SetFocused(bool focused) { focused_ = focused; }
  // Runs between frames after the window gained the keyboard.
  void SetFocusGainedHandler(std::function<void()> handler) { focusGained_ = std::move(handler); }
  void FocusGained() {
    if (focusGained_) focusGained_();
  }
  // Runs between frames with what was dropped on the window: paths of files,
  // or links as the window system hands them.
  void SetDropHandler(std::function<void(const std::vector<std::string>&)> handler) { drop_ = std::move(handler); }
  void Dropped(const std::vector<std::string>& items) {
    if (drop_) drop_(items);
  }

  // Asks for a frame that shows a change from outside the window's own input
  // (a posted snapshot, a finished background job). Posted functions draw
  // nothing by themselves: they call this when what the window shows changed.
  // Posted functions run at most once per update interval, so a stream of
  // changes costs at most one frame per interval. GUI thread.
  void Invalidate() { invalidated_ = true; }
  // True once after Invalidate(); the host asks before each wait.
  bool TakeInvalidated() { return std::exchange(invalidated_, false); }
  void SetUpdateInterval(std::chrono::milliseconds interval) { updateInterval_ = interval; }
  std::chrono::milliseconds updateInterval() const { return updateInterval_; }

  // Frames rendered and put on screen so far (frames that would have shown
  // the same pixels are not). Kept by the host; read by benchmarks.
  uint64_t shownFrames() const { return shownFrames_; }
  void CountShownFrame() { ++shownFrames_; }

  // Draws the window's content, once per frame.
  void SetContent(std::function<void(Gui&)> draw) { content_ = std::move(draw); }
  void DrawContent(Gui& gui) {
    if (content_) content_(gui);
  }

  // Replaces the default reaction to a close request (closing the window).
  void SetCloseIntercept(std::function<void()> intercept) { closeIntercept_ = std::move(intercept); }
  // A close request from the window system: the intercept, else Close().
  void RequestClose() {
    if (closeIntercept_) {
      closeIntercept_();
    } else {
      Close();
    }
  }
  // Closes the window: the event loop ends after the current step.
  void Close() { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  std::string title_;
  float width_ = 800;
  float height_ = 600;
  float minWidth_ = 0;
  float minHeight_ = 0;
  bool centered_ = false;
  std::string className_ = "Kelto";
  bool focused_ = false;
  bool closed_ = false;
  bool invalidated_ = false;
  uint64_t shownFrames_ = 0;
  std::chrono::milliseconds updateInterval_{250};
  std::function<void(Gui&)> content_;
  std::function<void()> closeIntercept_;
  std::function<void()> focusGained_;
  std::function<void(const std::vector<std::string>&)> drop_;
};

// Shows `window` and runs the event loop until the window is closed. Fails,
// with a message for the user, when no window can be opened (no display, no
// OpenGL 3.3, no Chinese font).
Result<void> RunWindow(App& app, Window& window);

}  // namespace kelto
