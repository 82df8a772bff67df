#include "ui/task_item.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "display/display_format.h"

namespace kelto {
namespace {

// A completed download whose server's ETag looked like an MD5 and is not
// the file's.
constexpr char kETagNotTheDigest[] = "ETag 不是文件的 MD5，无法校验";

std::string join(const std::vector<std::string>& pieces) {
  std::string line;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) line += "  ·  ";
    line += pieces[i];
  }
  return line;
}

// "暂停中" while a pause's progress is still being saved.
std::string badgeText(const TaskSnapshot& s) { return s.Pausing ? std::string("暂停中") : String(s.Status); }

}  // namespace

// Each status keeps its colour family, dark enough for white text; pending
// and canceled cards are a light slate with dark text, and a completed one a
// light green, so that it stands apart from the solid green of a download.
Color statusColor(Status status) {
  switch (status) {
    case StatusProbing:
      return {37, 99, 235, 255};
    case StatusQueued:
      return {180, 83, 9, 255};
    case StatusDownloading:
      return {4, 120, 87, 255};
    case StatusPaused:
      return {75, 85, 99, 255};
    case StatusVerifying:
      return {124, 58, 237, 255};
    case StatusCompleted:
      return {220, 252, 231, 255};
    case StatusFailed:
      return {220, 38, 38, 255};
    default:  // pending, canceled and unknown values
      return {226, 232, 240, 255};
  }
}

Color statusTextColor(Status status) {
  switch (status) {
    case StatusProbing:
    case StatusQueued:
    case StatusDownloading:
    case StatusPaused:
    case StatusVerifying:
    case StatusFailed:
      return {255, 255, 255, 255};
    case StatusCompleted:
      return {22, 101, 52, 255};
    default:
      return {51, 65, 85, 255};
  }
}

// A paused card must not look running, nor a failed one finished. Dark
// enough for the bar's white text on the filled part.
Color progressColor(Status status) {
  switch (status) {
    case StatusPaused:
    case StatusCanceled:
      return {82, 82, 91, 255};
    case StatusCompleted:
      return {21, 128, 61, 255};
    case StatusFailed:
      return {185, 28, 28, 255};
    default:
      return {37, 99, 235, 255};
  }
}

taskItem::taskItem(const TaskSnapshot& snapshot, taskCallbacks callbacks)
    : id(snapshot.ID), cb(std::move(callbacks)), snap(snapshot) {
  background = newCardBackground(Theme{});
  nameLabel.bold = true;
  nameLabel.cutMiddle = true;  // the extension stays in view
  badge = newStatusBadge(badgeText(snapshot), statusColor(snapshot.Status));
  progress.min = 0;
  progress.max = 1;
  progress.textFormatter = [this] { return progressText(); };

  // Taps run after the frame, on the GUI thread, while the card still exists:
  // the window drops cards only from posted snapshots, between frames.
  btnStart = Button("开始", Icon::None, [this] {
    if (snap.Status == StatusFailed) MarkRetried();
    if (cb.start) cb.start(id);
  });
  btnPause = Button("暂停", Icon::None, [this] { if (cb.pause) cb.pause(id); });
  btnResume = Button("继续", Icon::None, [this] { if (cb.resume) cb.resume(id); });
  btnUpdateLink = Button("更新链接", Icon::None, [this] { if (cb.updateLink) cb.updateLink(id); });
  btnCancel = Button("取消", Icon::None, [this] { if (cb.cancel) cb.cancel(id); });
  btnForget = Button("删除记录", Icon::None, [this] { if (cb.forget) cb.forget(id); });
  btnDeleteFile = Button("删除文件", Icon::None, [this] { if (cb.deleteFile) cb.deleteFile(id); });
  btnRedownload = Button("重新下载", Icon::None, [this] { if (cb.redownload) cb.redownload(id); });
  btnOpenFile = Button("打开文件", Icon::None, [this] { if (cb.openFile) cb.openFile(id); });
  btnOpen = Button("打开位置", Icon::FolderOpen, [this] { if (cb.open) cb.open(snap.FilePath); });
  Update(snapshot);
}

std::unique_ptr<taskItem> newTaskItem(const TaskSnapshot& snapshot, taskCallbacks callbacks) {
  return std::make_unique<taskItem>(snapshot, std::move(callbacks));
}

// Everything Draw() shows, to tell whether an update changed any of it.
struct taskItem::Shown {
  std::string name, word, progressText, stats, errorDetail, digestDetail, startText;
  Color badge, badgeText, bar;
  double progress;
  std::vector<bool> buttons;
  bool operator==(const Shown&) const = default;
};

taskItem::Shown taskItem::shown() const {
  std::vector<bool> buttons;
  for (const Button* b : Actions()) {
    buttons.push_back(b->visible);
    buttons.push_back(b->enabled);
  }
  return Shown{nameLabel.text, badge.text.text, progress.text, stats.text, errorDetail, digestDetail, btnStart.text,
               badge.bg.fill, badge.text.color, progress.fill.value_or(Color{}), progress.Fraction(), buttons};
}

bool taskItem::SetFileMissing(bool missing) {
  if (missing == notes.fileMissing) return false;
  notes.fileMissing = missing;
  return Update(snap);
}

bool taskItem::SetCheckingLink(bool checking) {
  if (checking == notes.checkingLink) return false;
  notes.checkingLink = checking;
  return Update(snap);
}

void taskItem::MarkRetried() { notes.retriedAt = FormatLocalDateTime(clock()).substr(11, 5); }

bool taskItem::Update(const TaskSnapshot& s) {
  const Shown before = shown();
  // A failed download that runs again was retried, whoever started it; the
  // run may fail again before the card is next drawn.
  if (snap.Status == StatusFailed && s.Status != StatusFailed) MarkRetried();
  // The engine names the cause while no byte has come since a failure; a
  // speed still measured from earlier bytes says the download moves.
  notes.retrying = s.Status == StatusDownloading && s.Speed <= 0 && !s.RetryCause.empty();
  snap = s;
  // Whole: the card cuts it to its width, in the middle (see Draw).
  nameLabel.text = s.FileName.empty() ? s.URL : s.FileName;
  badge.Set(badgeText(s), statusColor(s.Status));
  badge.text.color = statusTextColor(s.Status);

  double value = 0;
  if (s.Status == StatusVerifying || s.Status == StatusCompleted) {
    value = 1;
  } else if (s.FileSize > 0) {
    value = std::clamp(static_cast<double>(keptBytes(s)) / static_cast<double>(s.FileSize), 0.0, 1.0);
  }
  progress.SetValue(value);
  progress.fill = progressColor(s.Status);

  const bool completed = s.Status == StatusCompleted;
  statsPieces_ = statsPieces(s, notes);
  stats.text = join(statsPieces_.pieces);
  // A failed task's error, or a retrying one's cause: both are cut short on
  // the line.
  errorDetail = statsPieces_.error >= 0 ? statsPieces_.pieces[static_cast<size_t>(statsPieces_.error)] : std::string();
  digestDetail = s.Status == StatusCompleted ? digestDetailText(s) : std::string();

  // A failed download is tried again by the same command that starts one.
  btnStart.text = s.Status == StatusFailed ? "重试" : "开始";
  toggle(btnStart, s.Status == StatusPending || s.Status == StatusFailed);
  toggle(btnPause, s.Status == StatusQueued || s.Status == StatusDownloading);
  toggle(btnResume, s.Status == StatusPaused);
  // A link that expired is replaced while the download rests with its bytes.
  toggle(btnUpdateLink, s.Status == StatusPaused || s.Status == StatusFailed);
  toggle(btnCancel, !completed);
  // Records go only while nothing runs: a running download is paused or
  // canceled first.
  toggle(btnForget, s.Status == StatusPending || s.Status == StatusPaused || s.Status == StatusFailed || completed);
  toggle(btnDeleteFile, completed && !notes.fileMissing);
  toggle(btnRedownload, completed && notes.fileMissing);
  // Still offered when the file is missing: a file moved back opens again.
  toggle(btnOpenFile, completed);
  // While a new link is checked the task must stay at rest and known.
  for (Button* b : {&btnStart, &btnResume, &btnUpdateLink, &btnCancel, &btnForget}) {
    if (notes.checkingLink) {
      b->Disable();
    } else {
      b->Enable();
    }
  }
  btnOpen.Show();
  bool settled = s.Status == StatusPaused || s.Status == StatusCompleted || s.Status == StatusFailed;
  if (!s.FilePath.empty() && (settled || s.Downloaded > 0)) {
    btnOpen.Enable();
  } else {
    btnOpen.Disable();
  }
  return shown() != before;
}

int64_t taskItem::keptBytes(const TaskSnapshot& s) {
  const bool stopped = s.Status == StatusPaused || s.Status == StatusFailed;
  return stopped && !s.SupportsRange ? 0 : s.Downloaded;
}

std::string taskItem::progressText() const {
  const int64_t done = keptBytes(snap);
  if (snap.FileSize <= 0) return done <= 0 ? std::string() : humanBytes(done);
  double p = static_cast<double>(done) / static_cast<double>(snap.FileSize) * 100;
  p = std::clamp(p, 0.0, 100.0);
  return Format("%.1f%%   %s / %s", p, humanBytes(done), humanBytes(snap.FileSize));
}

std::string taskItem::statsText(const TaskSnapshot& s, const CardNotes& notes) {
  return join(statsPieces(s, notes).pieces);
}

namespace {

// Every elapsed time on every card: "已用" and a clock, like the remaining
// time beside it. Under a second reads "--", as it does once the time was
// kept in whole seconds over a restart.
std::string elapsedPiece(int64_t duration) {
  return "已用 " + (duration < 1'000'000'000 ? std::string("--") : humanDuration(duration));
}

}  // namespace

taskItem::StatsPieces taskItem::statsPieces(const TaskSnapshot& s, const CardNotes& notes) {
  const std::string size = s.FileSize > 0 ? humanBytes(s.FileSize) : std::string("大小未知");
  const std::string bytes = Format("%s / %s", humanBytes(keptBytes(s)), size);
  const std::string algorithm(DigestAlgorithmName(s.DigestAlgorithm));
  std::vector<std::string> pieces;
  int errorPiece = -1;
  const bool resting = s.Status == StatusPaused || s.Status == StatusFailed;
  if (notes.checkingLink && resting) {
    pieces = {"正在检查新链接…", bytes, elapsedPiece(s.Duration)};
  } else switch (s.Status) {
    case StatusPending:
      pieces = {size, "预计 " + humanDuration(s.Estimate)};
      break;
    case StatusProbing:
      pieces = {"正在探测文件大小与 Range 支持…"};
      break;
    case StatusQueued:
      pieces = {"等待空闲并发槽位", bytes};
      break;
    case StatusDownloading:
      if (s.OutageFor > 0) {
        pieces = {bytes, outageText(s.OutageFor, s.OutageRetryIn), elapsedPiece(s.Duration)};
      } else if (notes.retrying) {
        // Not a slow download: its requests fail and are tried again, and
        // this is why. Cut short like an error when the card is narrow.
        pieces = {bytes, retryingText(s.Retries, s.RetryCause), elapsedPiece(s.Duration)};
        errorPiece = 1;
      } else {
        pieces = {bytes, "速度 " + humanSpeed(s.Speed), "剩余 " + humanDuration(s.ETA), elapsedPiece(s.Duration)};
      }
      break;
    case StatusPaused:
      // The engine's estimate is already the remaining time (measured while
      // the task ran, else nominal for what is left): not scaled again here.
      pieces = {s.Pausing ? "暂停中" : "已暂停", bytes, "预计剩余 " + humanDuration(s.Estimate), elapsedPiece(s.Duration)};
      break;
    case StatusVerifying:
      pieces = {bytes, Format("数据已下载完，正在校验文件完整性（计算 %s）…", algorithm.c_str()),
                elapsedPiece(s.Duration)};
      break;
    case StatusCompleted:
      pieces = {size, notes.fileMissing ? "文件已不存在" : "文件已保存", elapsedPiece(s.Duration)};
      if (ETagIsNotTheDigest(s)) pieces.push_back(kETagNotTheDigest);
      if (!s.Digest.empty()) pieces.push_back(algorithm + (DigestVerified(s) ? " 校验通过 " : " ") + s.Digest);
      break;
    case StatusFailed:
      // The error whole: the card cuts it to the width it has. The badge
      // says "失败" already.
      if (!s.Error.empty()) {
        errorPiece = static_cast<int>(pieces.size());
        pieces.push_back(s.Error);
      }
      pieces.push_back(bytes);
      pieces.push_back(elapsedPiece(s.Duration));
      if (!notes.retriedAt.empty()) pieces.push_back("重试于 " + notes.retriedAt);
      break;
    default:  // canceled and unknown values
      pieces = {size};
      break;
  }
  if (s.Threads > 0) pieces.push_back(Format("%d 线程", s.Threads));
  // The session itself is never shown.
  if (s.HasLogin) pieces.push_back("含登录信息");
  return {pieces, errorPiece};
}

std::vector<const Button*> taskItem::Actions() const {
  return {&btnStart,     &btnPause,      &btnResume,     &btnUpdateLink, &btnCancel,
          &btnForget,    &btnDeleteFile, &btnRedownload, &btnOpenFile,   &btnOpen};
}

void taskItem::toggle(Button& button, bool visible) {
  if (visible) {
    button.Show();
  } else {
    button.Hide();
  }
}

namespace {

struct CardMetrics {
  float pad;
  float gap;
  float header;
  float frame;
  float line;
};

CardMetrics metrics(Gui& gui) {
  CardMetrics m;
  const ImGuiStyle& style = ImGui::GetStyle();
  m.pad = gui.px(Theme::kInnerPadding);
  m.gap = style.ItemSpacing.y;
  m.line = gui.regularFont()->FontSize;
  m.frame = m.line + style.FramePadding.y * 2;
  statusBadge probe = newStatusBadge("", Color{});
  m.header = std::max(gui.boldFont()->FontSize, probe.Size(gui).y);
  return m;
}

}  // namespace

std::string taskItem::statsLine(const ImFont* font, float width) const {
  if (statsPieces_.error < 0) return FitText(font, stats.text, width);
  const std::vector<std::string>& pieces = statsPieces_.pieces;
  const auto at = pieces.begin() + statsPieces_.error;
  // An error in first place has no separator before it.
  const std::string before = at == pieces.begin() ? std::string() : join({pieces.begin(), at}) + "  ·  ";
  const std::string after = at + 1 == pieces.end() ? std::string() : "  ·  " + join({at + 1, pieces.end()});
  auto measure = [font](const std::string& text) { return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.c_str()).x; };
  const float left = width - measure(before) - measure(after);
  return FitText(font, before + FitText(font, *at, std::max(0.0f, left)) + after, width);
}

// The algorithm of a completed download's digest, whether and against what it
// was checked, and the digest itself on a line of its own.
std::string taskItem::digestDetailText(const TaskSnapshot& s) {
  if (s.Digest.empty()) return {};
  const std::string algorithm(DigestAlgorithmName(s.DigestAlgorithm));
  if (ETagIsNotTheDigest(s)) return algorithm + "（" + kETagNotTheDigest + "）\n" + s.Digest;
  if (!DigestVerified(s)) return algorithm + "（服务器未提供校验值，未比对）\n" + s.Digest;
  const std::string from = s.ChecksumFrom.empty() ? "用户指定" : "服务器 " + s.ChecksumFrom;
  return algorithm + " 校验通过（" + from + "）\n" + s.Digest;
}

// Over the statistics line: `text` whole in a tooltip (traced as `key`); a
// click copies `copied`.
void taskItem::drawHoverDetail(Gui& gui, const std::string& text, const std::string& copied, const char* copyHint,
                               const char* key) const {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID copiedKey = ImGui::GetID("detailCopied");
  if (!ImGui::IsItemHovered()) {
    storage->SetBool(copiedKey, false);  // "copied" lasts while the mouse stays
    return;
  }
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    ImGui::SetClipboardText(copied.c_str());
    storage->SetBool(copiedKey, true);
  }
  const char* hint = storage->GetBool(copiedKey) ? "已复制到剪贴板" : copyHint;
  gui.Need(text);
  gui.Need(hint);
  ImGui::BeginTooltip();
  for (const std::string& line : WrapLines(ImGui::GetFont(), text, gui.px(kErrorDetailWidth))) {
    ImGui::TextUnformatted(line.c_str());
  }
  gui.Trace(key);
  ImGui::TextDisabled("%s", hint);
  ImGui::EndTooltip();
}

float taskItem::Height(Gui& gui) {
  CardMetrics m = metrics(gui);
  return 2 * m.pad + m.header + m.gap + m.frame + m.gap + m.line + m.gap + m.frame;
}

void taskItem::Draw(Gui& gui, float width) const {
  GuiScope scope(gui, id);
  const CardMetrics m = metrics(gui);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float height = Height(gui);
  background.Draw(gui, origin, ImVec2(origin.x + width, origin.y + height));

  const float x0 = origin.x + m.pad;
  const float inner = width - 2 * m.pad;
  float y = origin.y + m.pad;

  // Header: the name, cut short before the badge; the badge at the right end.
  ImVec2 badgeSize = badge.Size(gui);
  float nameHeight = gui.boldFont()->FontSize;
  ImGui::SetCursorScreenPos(ImVec2(x0, y + (m.header - nameHeight) / 2));
  const float nameWidth = std::max(0.0f, inner - badgeSize.x - m.gap);
  nameLabel.Draw(gui, nameWidth);
  gui.Trace("name");
  // On hover: the whole name when it is cut short, and the link the
  // download fetches (it changes with 更新链接) when the name is not it.
  const bool showLink = !snap.FileName.empty() && !snap.URL.empty();
  if (ImGui::IsItemHovered()) {
    const ImFont* bold = gui.boldFont();
    const float whole = bold->CalcTextSizeA(bold->FontSize, FLT_MAX, 0, nameLabel.text.c_str()).x;
    const bool cut = whole > nameWidth;
    if (cut || showLink) {
      gui.Need(snap.URL);
      ImGui::BeginTooltip();
      if (cut) {
        for (const std::string& line : WrapLines(ImGui::GetFont(), nameLabel.text, gui.px(kErrorDetailWidth))) {
          ImGui::TextUnformatted(line.c_str());
        }
        gui.Trace("nameDetail");
      }
      if (showLink) {
        for (const std::string& line : WrapLines(ImGui::GetFont(), snap.URL, gui.px(kErrorDetailWidth))) {
          ImGui::TextDisabled("%s", line.c_str());
        }
        gui.Trace("linkDetail");
      }
      ImGui::EndTooltip();
    }
  }
  badge.Draw(gui, ImVec2(x0 + inner - badgeSize.x, y + (m.header - badgeSize.y) / 2));
  y += m.header + m.gap;

  ImGui::SetCursorScreenPos(ImVec2(x0, y));
  progress.Draw(gui, "progress", inner);
  y += m.frame + m.gap;

  ImGui::SetCursorScreenPos(ImVec2(x0, y));
  gui.Need(stats.text);
  gui.Need("…");
  const std::string line = statsLine(ImGui::GetFont(), inner);
  ImGui::TextUnformatted(line.c_str());
  gui.Trace("stats");
  if (!errorDetail.empty()) drawHoverDetail(gui, errorDetail, errorDetail, "单击复制错误信息", "errorDetail");
  if (!digestDetail.empty()) drawHoverDetail(gui, digestDetail, snap.Digest, "单击复制校验值", "digestDetail");
  y += m.line + m.gap;

  // Buttons: the visible ones from the left, hidden ones take no room; the
  // two that open something at the right end.
  float x = x0;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const std::pair<const Button*, const char*> row[] = {
      {&btnStart, "start"},   {&btnPause, "pause"},   {&btnResume, "resume"}, {&btnUpdateLink, "updateLink"},
      {&btnCancel, "cancel"}, {&btnForget, "forget"}, {&btnDeleteFile, "deleteFile"},
      {&btnRedownload, "redownload"}};
  for (const auto& [button, key] : row) {
    if (!button->visible) continue;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    button->Draw(gui, key);
    x += button->Width(gui) + spacing;
  }
  float right = x0 + inner - btnOpen.Width(gui);
  ImGui::SetCursorScreenPos(ImVec2(right, y));
  btnOpen.Draw(gui, "open");
  if (btnOpenFile.visible) {
    right -= btnOpenFile.Width(gui) + spacing;
    ImGui::SetCursorScreenPos(ImVec2(right, y));
    btnOpenFile.Draw(gui, "openFile");
  }

  // Leave the cursor below the card, as if the card were one item.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, height));
}

}  // namespace kelto
