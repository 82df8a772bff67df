#include "gui/quick_keys.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>

namespace kelto {

void SyncModifiers(ImGuiIO& io) {
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

void QuickKeys::Pressed(int key, int mods) {
  if (key >= 0 && key < static_cast<int>(IM_ARRAYSIZE(ImGuiIO::KeysDown))) pressed_.push_back({key, mods});
}

void QuickKeys::Released(int key) {
  if (key >= 0 && key < static_cast<int>(IM_ARRAYSIZE(ImGuiIO::KeysDown))) released_.push_back(key);
}

bool QuickKeys::acts(const Press& press) {
  switch (press.key) {
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER:
      return false;
    default:
      break;
  }
  const bool text = press.key >= GLFW_KEY_SPACE && press.key <= GLFW_KEY_GRAVE_ACCENT;
  return !text || (press.mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER)) != 0;
}

void QuickKeys::Hold(ImGuiIO& io) {
  auto hold = [&](int key) {
    if (io.KeysDown[key]) return;
    io.KeysDown[key] = true;
    released_.push_back(key);  // up again after the frame unless still held
  };
  auto contains = [](const std::vector<int>& keys, int key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  std::vector<Press> later;
  std::vector<int> shown;
  bool acted = false;
  for (const Press& press : pressed_) {
    // In order: once one press waits, the ones after it wait too.
    if (!later.empty() || contains(shown, press.key) || contains(shownLast_, press.key) ||
        (acted && acts(press))) {
      later.push_back(press);
      continue;
    }
    hold(press.key);
    shown.push_back(press.key);
    acted = acted || acts(press);
    const bool ctrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    const bool shift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
    const bool alt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    if ((press.mods & GLFW_MOD_CONTROL) && !ctrl) hold(GLFW_KEY_LEFT_CONTROL);
    if ((press.mods & GLFW_MOD_SHIFT) && !shift) hold(GLFW_KEY_LEFT_SHIFT);
    if ((press.mods & GLFW_MOD_ALT) && !alt) hold(GLFW_KEY_LEFT_ALT);
  }
  pressed_ = std::move(later);
  shownLast_ = std::move(shown);
  SyncModifiers(io);
}

void QuickKeys::Release(ImGuiIO& io, const std::function<bool(int)>& stillDown) {
  if (released_.empty()) return;
  for (int key : released_) {
    if (!stillDown(key)) io.KeysDown[key] = false;
  }
  released_.clear();
  SyncModifiers(io);
}

}  // namespace kelto
