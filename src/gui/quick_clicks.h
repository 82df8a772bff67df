#pragma once

// Mouse presses and releases between two frames, shown to ImGui one per frame
// at the place where each happened. ImGui 1.86 reads the pointer's place and
// its buttons as state when a frame begins: a click on a menu item followed at
// once by a move and a click elsewhere (a quick hand, a loaded machine,
// xdotool) would reach it as one press at the last place, and the first click
// would be lost.
//
// Positions are window coordinates, as ImGui's GLFW back-end sets
// io.MousePos. GUI thread only.

#include <deque>
#include <optional>

struct ImGuiIO;

namespace kelto {

class QuickClicks {
 public:
  // From the cursor callback: where the pointer is as the events are read.
  void Moved(double x, double y);
  // From the mouse button callback, after ImGui's back-end saw the event.
  void Changed(int button, bool down);

  // True while presses or releases wait to be shown.
  bool Pending() const { return !changes_.empty(); }
  // Before a frame: the oldest change not yet shown is the one it shows.
  void Advance();
  // After the back-end's NewFrame, before ImGui::NewFrame (for each build of
  // the frame): the change taken by Advance, at its place, with the buttons as
  // they were then. With none taken the back-end's state stands.
  void Apply(ImGuiIO& io) const;

 private:
  static constexpr int kButtons = 5;
  struct Change {
    int button;
    bool down;
    double x, y;
  };
  std::deque<Change> changes_;
  std::optional<Change> shown_;  // taken by Advance for the coming frame
  double x_ = 0, y_ = 0;
  bool down_[kButtons] = {};  // the buttons as the changes shown so far left them
};

}  // namespace kelto
