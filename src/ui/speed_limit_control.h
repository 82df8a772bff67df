#pragma once

// The status bar's global speed limit: a drop-down of 不限速, a few presets
// and 自定义…, which opens a small popup where a value is typed in KB/s or
// MB/s (1 KB = 1024 bytes, as everywhere in the window).
//
// GUI thread only. The value is in bytes per second, 0 for no limit; a
// change runs onChanged after the frame.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gui/gui.h"
#include "gui/toolkit.h"

namespace kelto {

// "不限速" for 0; whole KB/s or MB/s without decimals ("512 KB/s", "2 MB/s"),
// else one decimal ("1.5 MB/s"); below 1 KB/s in bytes ("500 B/s").
std::string SpeedLimitText(int64_t bytesPerSecond);

// A typed limit: a positive decimal number (a fraction allowed) of KB/s or
// MB/s, at most 100 GB/s, to whole bytes per second. Fails with a Chinese
// message saying what is expected.
Result<int64_t> ParseSpeedLimit(std::string_view text, bool megabytes);

class SpeedLimitControl {
 public:
  // The drop-down's choices, in bytes per second (0: no limit).
  static constexpr int64_t kPresets[] = {0, 256 << 10, 512 << 10, 1 << 20, 2 << 20, 5 << 20, 10 << 20};

  int64_t value = 0;
  std::function<void(int64_t bytesPerSecond)> onChanged;

  // Sets the value without running onChanged (the saved setting at start).
  void Set(int64_t bytesPerSecond) { value = bytesPerSecond; }
  // Width the closed drop-down takes.
  float Width(Gui& gui) const;
  void Draw(Gui& gui, std::string_view key);

  // The custom value popup's state.
  Entry customEntry;
  bool customInMegabytes = true;
  std::string customError;

 private:
  void choose(Gui& gui, int64_t bytesPerSecond);
  void drawCustom(Gui& gui);
};

}  // namespace kelto
