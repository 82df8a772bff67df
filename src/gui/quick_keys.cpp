#include "gui/quick_keys.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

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

void QuickKeys::Hold(ImGuiIO& io) {
  auto hold = [&](int key) {
    if (io.KeysDown[key]) return;
    io.KeysDown[key] = true;
    released_.push_back(key);  // up again after the frame unless still held
  };
  for (const Press& press : pressed_) {
    hold(press.key);
    const bool ctrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    const bool shift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
    const bool alt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    if ((press.mods & GLFW_MOD_CONTROL) && !ctrl) hold(GLFW_KEY_LEFT_CONTROL);
    if ((press.mods & GLFW_MOD_SHIFT) && !shift) hold(GLFW_KEY_LEFT_SHIFT);
    if ((press.mods & GLFW_MOD_ALT) && !alt) hold(GLFW_KEY_LEFT_ALT);
  }
  pressed_.clear();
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
