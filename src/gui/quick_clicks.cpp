/*
 * Queues each button change with the pointer position last reported by Moved; Advance takes one
 * per frame and Apply writes it to ImGui's io.
 */
#include "gui/quick_clicks.h"

#include <imgui.h>

namespace kelto {

void QuickClicks::Moved(double x, double y) {
  x_ = x;
  y_ = y;
}

void QuickClicks::Changed(int button, bool down) {
  if (button < 0 || button >= kButtons) return;
  changes_.push_back({button, down, x_, y_});
}

void QuickClicks::Advance() {
  // Cleared first, so with an empty queue Apply leaves the io untouched.
  shown_.reset();
  if (changes_.empty()) return;
  shown_ = changes_.front();
  changes_.pop_front();
  down_[shown_->button] = shown_->down;
}

void QuickClicks::Apply(ImGuiIO& io) const {
  if (!shown_) return;
  io.MousePos = ImVec2(static_cast<float>(shown_->x), static_cast<float>(shown_->y));
  for (int b = 0; b < kButtons; ++b) io.MouseDown[b] = down_[b];
}

}  // namespace kelto
