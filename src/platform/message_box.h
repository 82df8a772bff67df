#pragma once

// System message boxes for programs without a window of their own. The flags
// and the answer are Windows' MessageBoxW values; elsewhere the box is a
// zenity dialog when a display is present, and otherwise the text goes to
// standard error and a question is answered on the terminal (no terminal
// means No).

#include <cstdint>
#include <string_view>

namespace kelto::platform {

inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconInformation = 0x40;
inline constexpr uint32_t kMbTopmost = 0x40000;

inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Shows a box with no owner window and blocks until it is answered; returns
// the pressed button's identifier (kIdOk, kIdYes or kIdNo).
int ShowMessageBox(std::string_view text, std::string_view caption, uint32_t flags);

// Whether a terminal answer means Yes ("y", "yes" or "是", blanks and letter
// case aside).
bool IsYesAnswer(std::string_view line);

}  // namespace kelto::platform
