#pragma once

// Keys pressed and released between two frames. ImGui 1.86 reads key state,
// not events, so a press and its release in one batch of window-system
// events (fast typing, pasted input, xdotool) would never be seen down: such
// a key is shown down for one frame. So are the modifiers it was pressed
// with, which may have come up in the same batch (Ctrl held in an earlier
// batch, released right after V: still a Ctrl+V).
//
// Presses that act (a key other than a letter or digit typed as text, or any
// key with Ctrl, Alt or Super) are shown one per frame, in order: a field
// handles one such key per frame (Ctrl+A then Ctrl+V in one frame would only
// select). A key pressed again is shown up for a frame in between, so that
// Delete, Delete is two presses.
//
// Key codes are GLFW's, as ImGui's GLFW back-end fills io.KeysDown. GUI
// thread only.

#include <functional>
#include <vector>

struct ImGuiIO;

namespace kelto {

class QuickKeys {
 public:
  // From the key callback, after ImGui's back-end saw the event.
  void Pressed(int key, int mods);
  void Released(int key);

  // Before a frame: the keys pressed since the last frame are down, with
  // the modifiers each was pressed with.
  void Hold(ImGuiIO& io);
  // After the frame: the keys released meanwhile go up, unless `stillDown`
  // says the key is held now.
  void Release(ImGuiIO& io, const std::function<bool(int key)>& stillDown);
  // True while presses wait for a frame of their own.
  bool Pending() const { return !pressed_.empty(); }

 private:
  struct Press {
    int key;
    int mods;
  };
  static bool acts(const Press& press);
  std::vector<Press> pressed_;
  std::vector<int> released_;
  std::vector<int> shownLast_;  // keys shown pressed in the last frame
};

// io.KeyCtrl, KeyShift, KeyAlt and KeySuper from io.KeysDown.
void SyncModifiers(ImGuiIO& io);

}  // namespace kelto
