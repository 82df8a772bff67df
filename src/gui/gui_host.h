#pragma once

// The GUI host: a toolkit window described by plain fields, and the loop that
// puts it on screen with GLFW 3, OpenGL 3.3 core and Dear ImGui.
//
// The loop sleeps while nothing happens (it waits for window-system events
// with a timeout, and draws a few more frames after each input so that hover
// and press states settle); App::Post wakes it at once. Posted functions,
// deferred widget actions and font-atlas rebuilds run between frames.
//
// Everything here runs on the GUI thread, the thread that calls RunWindow.

#include <chrono>
#include <functional>
#include <string>
#include <utility>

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

  // Asks for a frame that shows a change from outside the window's own input
  // (a posted snapshot, a finished background job). Posted functions draw
  // nothing by themselves: they call this when what the window shows changed.
  // Such frames come at most once per update interval, so a stream of
  // changes costs a few frames a second. GUI thread.
  void Invalidate() { invalidated_ = true; }
  // True once after Invalidate(); the host asks before each wait.
  bool TakeInvalidated() { return std::exchange(invalidated_, false); }
  void SetUpdateInterval(std::chrono::milliseconds interval) { updateInterval_ = interval; }
  std::chrono::milliseconds updateInterval() const { return updateInterval_; }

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
  bool closed_ = false;
  bool invalidated_ = false;
  std::chrono::milliseconds updateInterval_{250};
  std::function<void(Gui&)> content_;
  std::function<void()> closeIntercept_;
};

// Shows `window` and runs the event loop until the window is closed. Fails,
// with a message for the user, when no window can be opened (no display, no
// OpenGL 3.3, no Chinese font).
Result<void> RunWindow(App& app, Window& window);

}  // namespace kelto
