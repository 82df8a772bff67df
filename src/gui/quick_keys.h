#pragma once

// The keyboard as the window system told it, replayed to ImGui one frame at
// a time. ImGui 1.86 reads key state, not events: a press and its release in
// one batch of events (fast typing, pasted input, xdotool) would never be
// seen down, two presses of a key in one frame would be one, and a field
// handles the keys of one frame in its own order (Ctrl+A then Ctrl+V in one
// frame would only select). So every key event and typed character goes
// through this queue, and each frame takes events in order for as long as
// they mean the same shown together:
//  - a key pressed again waits until a frame has shown it up;
//  - a press that acts (any key but a modifier or a letter or digit typed as
//    text; any key with Ctrl, Alt or Super) has a frame of its own, shown
//    with exactly the modifiers it was pressed with (Ctrl held in an earlier
//    batch, released right after V: still a Ctrl+V); what comes after it
//    waits for the next frame, releases aside;
//  - a modifier pressed after another key waits, so it does not change what
//    that key meant;
//  - a typed character waits behind a press that acts, as a field takes the
//    frame's text before its keys.
// ImGui's back-end records the same events in io.KeysDown and
// io.InputQueueCharacters as they come; Hold replaces both with the queue's
// view, so no key is seen twice (once as it came, once again from here).
//
// Key codes are GLFW's, as ImGui's GLFW back-end fills io.KeysDown. GUI
// thread only.

#include <bitset>
#include <deque>

struct ImGuiIO;

namespace kelto {

class QuickKeys {
 public:
  // From the window system's callbacks.
  void Pressed(int key, int mods);
  void Released(int key);
  void Typed(unsigned int codepoint);

  // Before a frame: the keys and characters this frame shows.
  void Hold(ImGuiIO& io);
  // After the frame: the keys as they are after the events it took.
  void Release(ImGuiIO& io);
  // True while events wait for a frame.
  bool Pending() const { return !events_.empty(); }

 private:
  static constexpr int kKeys = 512;  // ImGuiIO::KeysDown's size
  enum class Kind { Press, Release, Char };
  struct Event {
    Kind kind;
    int key;  // the key, or the character typed
    int mods;
  };
  std::deque<Event> events_;
  std::bitset<kKeys> down_;   // after the events taken so far
  std::bitset<kKeys> shown_;  // as the last frame showed them
};

// io.KeyCtrl, KeyShift, KeyAlt and KeySuper from io.KeysDown.
void SyncModifiers(ImGuiIO& io);

}  // namespace kelto
