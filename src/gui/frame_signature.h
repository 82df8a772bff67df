#pragma once

// Tells whether a frame's drawing differs from the last one put on screen, so
// that a frame that would show the same pixels is never rendered: under a
// software renderer, rendering and presenting cost far more than building
// the frame. GUI thread only.

#include <vector>

struct ImDrawData;

namespace kelto {

class FrameSignature {
 public:
  // True when `data` draws something else than the frame on screen (or when
  // none is known); the caller then puts `data` on screen, and it is
  // remembered as the frame there.
  bool Changed(const ImDrawData& data);
  // Forgets the frame on screen: the next one differs whatever it draws (the
  // window was exposed, resized, or the font texture changed).
  void Forget() { bytes_.clear(); }

 private:
  static std::vector<char> bytesOf(const ImDrawData& data);

  std::vector<char> bytes_;  // every vertex, index and command of the frame on screen
};

}  // namespace kelto
