/*
 * Turns the engine's task snapshots into the text that kelto-get prints. Apply stores the newest
 * snapshot under its task ID, and Render formats the stored list, either as a redraw in place or
 * as plain lines that are due. Render also records what it returned, so the caller must write out
 * each result in order. Nothing is locked, so one thread should make these calls.
 */
#include "progress_view.h"

#include "base/format.h"
#include "base/utf8.h"
#include "display/display_format.h"

namespace kelto {

namespace {
constexpr auto kPlainInterval = std::chrono::seconds(5);

// Width must be at least 1, since width - 1 would wrap around at 0. At width 28 a name of 30 code
// points becomes its first 27 plus the ellipsis.
std::string fitName(const std::string& name, size_t width) {
  size_t count = CountCodePoints(name);
  if (count > width) return TakeCodePoints(name, width - 1) + "…";
  return name + std::string(width - count, ' ');
}

// A removed task counts whatever its status, otherwise the main loop could wait for it forever.
bool finished(const TaskSnapshot& t) {
  return t.Removed || t.Status == StatusCompleted || t.Status == StatusFailed || t.Status == StatusCanceled;
}
}  // namespace

std::string TaskLine(const TaskSnapshot& t, size_t nameWidth) {
  std::string name = t.FileName.empty() ? t.URL : t.FileName;
  std::string percent = "  --%";
  std::string bytes = humanBytes(t.Downloaded);
  // Without a known size there is nothing to divide by, so only the byte count appears; 50 of 200
  // bytes gives 25.0%.
  if (t.FileSize > 0) {
    percent = Format("%5.1f%%", 100.0 * static_cast<double>(t.Downloaded) / static_cast<double>(t.FileSize));
    bytes += "/" + humanBytes(t.FileSize);
  }
  std::string line = Format("%s  %s  %s", fitName(name, nameWidth), percent, bytes);
  // The order matters: an outage hides the retry text, and a retry cause shows only while no bytes
  // flow.
  if (t.Status == StatusDownloading && t.OutageFor > 0) {
    line += "  " + outageText(t.OutageFor, t.OutageRetryIn);
  } else if (t.Status == StatusDownloading && t.Speed <= 0 && !t.RetryCause.empty()) {
    line += "  " + retryingText(t.Retries, t.RetryCause);
  } else if (t.Status == StatusDownloading) {
    line += Format("  %s  剩余 %s", humanSpeed(t.Speed), humanDuration(t.ETA));
  }
  line += "  " + String(t.Status);
  return line;
}

std::string TaskSummary(const TaskSnapshot& t) {
  return Format("%s：重试 %d 次，拆分 %d 次，减少连接 %d 次", t.FileName.empty() ? t.URL : t.FileName, t.Retries,
                t.Splits, t.RetiredConnections);
}

void ProgressView::Apply(const TaskSnapshot& snapshot) {
  for (TaskSnapshot& t : tasks_) {
    if (t.ID == snapshot.ID) {
      t = snapshot;
      return;
    }
  }
  tasks_.push_back(snapshot);
}

std::string ProgressView::Render(Clock::time_point now) {
  constexpr size_t kNameWidth = 28;
  std::string out;
  if (terminal_) {
    // Back to the first line of the previous redraw, then every line anew.
    if (linesDrawn_ > 0) out += Format("\x1b[%dA", linesDrawn_);
    for (const TaskSnapshot& t : tasks_) out += "\r\x1b[2K" + TaskLine(t, kNameWidth) + "\n";
    // Each line ends in a newline, so after 3 tasks the cursor rests 3 lines below the first,
    // which is how far the next call moves up.
    linesDrawn_ = tasks_.size();
    return out;
  }
  for (const TaskSnapshot& t : tasks_) {
    auto it = printed_.find(t.ID);
    // A finished task prints once on its status change and then stays silent.
    bool due = it == printed_.end() || it->second.status != t.Status ||
               (t.Status == StatusDownloading && now - it->second.at >= kPlainInterval);
    if (!due) continue;
    out += TaskLine(t, kNameWidth) + "\n";
    printed_[t.ID] = {t.Status, now};
  }
  return out;
}

bool ProgressView::AllFinished() const {
  for (const TaskSnapshot& t : tasks_) {
    if (!finished(t)) return false;
  }
  return true;
}

bool ProgressView::AnyFailed() const {
  for (const TaskSnapshot& t : tasks_) {
    if (t.Status == StatusFailed) return true;
  }
  return false;
}

}  // namespace kelto
