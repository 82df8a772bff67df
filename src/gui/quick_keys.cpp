/*
 * Feeds queued key events and characters to ImGui's io, one frame's worth per Hold. Hold stops at
 * the first event that must not share the frame, erases what it took and writes shown_ to
 * KeysDown; after the frame Release writes down_ instead. Both then rebuild the modifier flags
 * from KeysDown through SyncModifiers.
 */
#include "gui/quick_keys.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <optional>

namespace kelto {
namespace {

static_assert(IM_ARRAYSIZE(ImGuiIO::KeysDown) == 512);

bool isModifier(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER:
      return true;
    default:
      return false;
  }
}

bool acts(int key, int mods) {
  if (isModifier(key)) return false;
  const bool text = key >= GLFW_KEY_SPACE && key <= GLFW_KEY_GRAVE_ACCENT;
  // Shift is not in the mask: Shift+A still counts as typing, while Ctrl+A acts.
  return !text || (mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER)) != 0;
}

}  // namespace

void SyncModifiers(ImGuiIO& io) {
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

void QuickKeys::Pressed(int key, int mods) {
  // Keys outside the bitsets, such as GLFW_KEY_UNKNOWN (-1), are dropped here, so Hold can index
  // freely.
  if (key >= 0 && key < kKeys) events_.push_back({Kind::Press, key, mods});
}

void QuickKeys::Released(int key) {
  if (key >= 0 && key < kKeys) events_.push_back({Kind::Release, key, 0});
}

void QuickKeys::Typed(unsigned int codepoint) {
  events_.push_back({Kind::Char, static_cast<int>(codepoint), 0});
}

void QuickKeys::Hold(ImGuiIO& io) {
  // Every character the back-end queued is in events_ too, in its place.
  io.InputQueueCharacters.resize(0);
  std::bitset<kKeys> pressed;  // pressed in this frame
  bool keyPressed = false;     // a key other than a modifier, in this frame
  std::optional<int> acted;    // the modifiers of this frame's press that acts
  size_t taken = 0;
  for (; taken < events_.size(); ++taken) {
    const Event& e = events_[taken];
    // A release is taken even after a press that acts. It clears only down_, so pressed still
    // shows a key that went up in the same frame.
    if (e.kind == Kind::Release) {
      down_[e.key] = false;
      continue;
    }
    if (acted) break;
    if (e.kind == Kind::Char) {
      io.AddInputCharacter(static_cast<unsigned int>(e.key));
      continue;
    }
    // For A pressed, released and pressed again in one batch, this frame shows A down, the next
    // shows it up and the third shows it down again.
    if (shown_[e.key] || pressed[e.key]) break;
    const bool modifier = isModifier(e.key);
    const bool acting = acts(e.key, e.mods);
    if ((modifier || acting) && keyPressed) break;
    down_[e.key] = true;
    if (!modifier) pressed[e.key] = true;
    keyPressed = keyPressed || !modifier;
    if (acting) acted = e.mods;
  }
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(taken));

  // A modifier is shown as it is now; any other key also when it went down
  // and up within the frame.
  shown_ = down_ | pressed;
  // With Ctrl down, V down, V up, Ctrl up in one batch, down_ ends with neither, yet acted holds
  // Ctrl, so left Ctrl is shown beside V. Modifiers absent from acted are hidden. down_ is left
  // alone, so Release undoes this.
  if (acted) {
    auto force = [&](int left, int right, int mod) {
      if (!(*acted & mod)) {
        shown_[left] = shown_[right] = false;
      } else if (!shown_[left] && !shown_[right]) {
        shown_[left] = true;
      }
    };
    force(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL, GLFW_MOD_CONTROL);
    force(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT, GLFW_MOD_SHIFT);
    force(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT, GLFW_MOD_ALT);
    force(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER, GLFW_MOD_SUPER);
  }
  for (int key = 0; key < kKeys; ++key) io.KeysDown[key] = shown_[key];
  SyncModifiers(io);
}

void QuickKeys::Release(ImGuiIO& io) {
  for (int key = 0; key < kKeys; ++key) io.KeysDown[key] = down_[key];
  SyncModifiers(io);
}

}  // namespace kelto
