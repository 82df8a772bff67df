#pragma once

// Keys pressed and released between two frames. ImGui 1.86 reads key state,
// not events, so a press and its release in one batch of window-system
// events (fast typing, pasted input, xdotool) would never be seen down: such
// a key is shown down for one frame. So are the modifiers it was pressed
// with, which may have come up in the same batch (Ctrl held in an earlier
// batch, released right after V: still a Ctrl+V).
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

 private:
  struct Press {
    int key;
    int mods;
  };
  std::vector<Press> pressed_;
  std::vector<int> released_;
};

// io.KeyCtrl, KeyShift, KeyAlt and KeySuper from io.KeysDown.
void SyncModifiers(ImGuiIO& io);

}  // namespace kelto
