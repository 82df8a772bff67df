/*
 * Turns a limit in bytes per second into text and back, and draws the control that edits it. Draw
 * runs each frame: a preset goes straight to choose, while the custom entry opens a popup whose
 * text must pass ParseSpeedLimit first. Both routes end in choose, which defers the write, so
 * value does not change halfway through a frame.
 */
#include "ui/speed_limit_control.h"

#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/format.h"
#include "base/utf8.h"

namespace kelto {
namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * 1024;
constexpr double kMaxBytesPerSecond = 100.0 * 1024 * 1024 * 1024;

constexpr char kCustomChoice[] = "自定义…";
constexpr char kCustomPopup[] = "customLimit";

}  // namespace

std::string SpeedLimitText(int64_t bytesPerSecond) {
  if (bytesPerSecond <= 0) return "不限速";
  // The order of the tests picks the unit: 2097152 gives "2 MB/s", 1572864 "1.5 MB/s" and 1536
  // "1.5 KB/s". Rounding never moves a value up a unit, so 1048575 reads "1024.0 KB/s".
  if (bytesPerSecond < kKiB) return Format("%d B/s", bytesPerSecond);
  if (bytesPerSecond % kMiB == 0) return Format("%d MB/s", bytesPerSecond / kMiB);
  if (bytesPerSecond >= kMiB) return Format("%.1f MB/s", static_cast<double>(bytesPerSecond) / kMiB);
  if (bytesPerSecond % kKiB == 0) return Format("%d KB/s", bytesPerSecond / kKiB);
  return Format("%.1f KB/s", static_cast<double>(bytesPerSecond) / kKiB);
}

Result<int64_t> ParseSpeedLimit(std::string_view text, bool megabytes) {
  const std::string trimmed(TrimUnicodeSpace(text));
  double number = 0;
  // The fixed format takes no exponent, so "1e3" stops at the "e" and fails the end check below,
  // as "500k" does. "inf" and "nan" do parse, hence the isfinite test.
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), number,
                                   std::chars_format::fixed);
  if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size() || !std::isfinite(number) ||
      number <= 0) {
    return Error("请输入大于 0 的数字，例如 500 或 1.5");
  }
  // Both range checks run on the rounded double, because casting one that does not fit int64_t is
  // undefined. 1.5 MB/s becomes 1572864; 0.0001 KB/s rounds to 0 and is refused.
  const double bytes = std::round(number * static_cast<double>(megabytes ? kMiB : kKiB));
  if (bytes < 1) return Error("限速太小：至少 1 B/s");
  if (bytes > kMaxBytesPerSecond) return Error("限速太大：最多 100 GB/s");
  return static_cast<int64_t>(bytes);
}

float SpeedLimitControl::Width(Gui& gui) const {
  // Wide enough for every preset and a custom value, so the bar does not jump.
  const float text = ImGui::CalcTextSize("10.5 MB/s").x;
  return std::max(text, ImGui::CalcTextSize("不限速").x) + ImGui::GetFrameHeight() +
         ImGui::GetStyle().FramePadding.x * 2 + gui.px(4);
}

void SpeedLimitControl::choose(Gui& gui, int64_t bytesPerSecond) {
  // The deferred call holds this, so the control must outlive it. Picking the current value again
  // does not run onChanged.
  gui.Defer([this, bytesPerSecond] {
    if (value == bytesPerSecond) return;
    value = bytesPerSecond;
    if (onChanged) onChanged(value);
  });
}

void SpeedLimitControl::Draw(Gui& gui, std::string_view key) {
  const std::string shown = SpeedLimitText(value);
  gui.Need(shown);
  gui.Need(kCustomChoice);
  GuiScope scope(gui, key);
  ImGui::SetNextItemWidth(Width(gui));
  bool openCustom = false;
  const bool open = ImGui::BeginCombo("##limit", shown.c_str());
  gui.Trace("combo");
  const ImVec2 anchor = ImGui::GetItemRectMin();
  if (open) {
    for (int64_t preset : kPresets) {
      const std::string text = SpeedLimitText(preset);
      gui.Need(text);
      if (ImGui::Selectable(text.c_str(), preset == value)) choose(gui, preset);
      gui.Trace(text);
    }
    // Marked as selected when the value is no preset, for example 3 MB/s.
    if (ImGui::Selectable(kCustomChoice, std::find(std::begin(kPresets), std::end(kPresets), value) ==
                                             std::end(kPresets))) {
      openCustom = true;
    }
    gui.Trace("custom");
    ImGui::EndCombo();
  }
  // Opened only after EndCombo: a popup's ID depends on the window that opens it, and drawCustom
  // looks it up from this one.
  if (openCustom) {
    customEntry.SetText(value > 0 ? Format("%g", static_cast<double>(value) / (customInMegabytes ? kMiB : kKiB))
                                  : std::string());
    customError.clear();
    ImGui::OpenPopup(kCustomPopup);
  }
  // The popup sits above the drop-down, growing upwards: the status bar is
  // at the window's bottom edge.
  ImGui::SetNextWindowPos(anchor, ImGuiCond_Always, ImVec2(0, 1));
  drawCustom(gui);
}

// The popup: the number, its unit, 确定 (or Enter) and a line for what is wrong.
void SpeedLimitControl::drawCustom(Gui& gui) {
  // EndPopup may be called only when BeginPopup returned true.
  if (!ImGui::BeginPopup(kCustomPopup)) return;
  static constexpr char kPrompt[] = "总限速（所有下载合计）";
  gui.Need(kPrompt);
  ImGui::TextUnformatted(kPrompt);
  // Only on the first frame; repeated, it would keep pulling the focus back to the entry.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  bool submit = customEntry.Draw(gui, "value", gui.px(110));
  ImGui::SameLine();
  for (const auto& [megabytes, unit] : {std::pair{false, "KB/s"}, std::pair{true, "MB/s"}}) {
    // Switching the unit leaves the typed number alone: 500 KB/s becomes 500 MB/s.
    if (ImGui::RadioButton(unit, customInMegabytes == megabytes)) customInMegabytes = megabytes;
    gui.Trace(unit);
    ImGui::SameLine();
  }
  ImGui::NewLine();
  if (!customError.empty()) {
    gui.Need(customError);
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(185, 28, 28, 255));
    ImGui::TextUnformatted(customError.c_str());
    ImGui::PopStyleColor();
  }
  gui.Need("确定取消");
  if (ImGui::Button("确定###ok")) submit = true;
  gui.Trace("ok");
  ImGui::SameLine();
  if (ImGui::Button("取消###cancel")) ImGui::CloseCurrentPopup();
  gui.Trace("cancel");
  if (submit) {
    Result<int64_t> parsed = ParseSpeedLimit(customEntry.text, customInMegabytes);
    if (parsed) {
      choose(gui, *parsed);
      ImGui::CloseCurrentPopup();
    } else {
      // Shown from the next frame on, as the error line is drawn above; the popup stays open with
      // the typed text.
      customError = parsed.error().message();
    }
  }
  ImGui::EndPopup();
}

}  // namespace kelto
