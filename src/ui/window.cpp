#include "ui/window.h"

#include <imgui.h>

#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "base/utf8.h"
#include "display/display_format.h"

namespace kelto {

MainWindow::MainWindow(App& app, Engine& eng, Config& cfg)
    : app(app), win("Kelto 高速下载器"), eng(eng), cfg(cfg) {
  revealChannel_->app = &app;
}

std::unique_ptr<MainWindow> MainWindow::NewMainWindow(App& app, Engine& eng, Config& cfg) {
  std::unique_ptr<MainWindow> w(new MainWindow(app, eng, cfg));
  MainWindow* self = w.get();
  w->win.SetContent([self](Gui& gui) { self->Draw(gui); });
  w->buildUI();
  w->loadUnfinished();
  w->win.Resize(1000, 720);
  w->win.SetMinSize(kMinWidth, kMinHeight);
  // The engine's figures change at every tick (500 ms); one frame a second
  // shows them steadily at half the drawing cost. Input is drawn at once.
  w->win.SetUpdateInterval(std::chrono::seconds(1));
  w->win.CenterOnScreen();
  // Shutdown pauses the running downloads (keeping their progress files) and
  // waits for the engine's threads, at most 5 s, before the window goes.
  w->win.SetCloseIntercept([self] {
    self->eng.Shutdown();
    self->win.Close();
  });
  w->consumer_ = std::thread([self] { self->consumeEvents(); });
  return w;
}

MainWindow::~MainWindow() {
  {
    std::lock_guard<std::mutex> lock(revealChannel_->mu);
    revealChannel_->app = nullptr;
  }
  stopConsumer_.Cancel();
  if (consumer_.joinable()) consumer_.join();
}

Result<void> MainWindow::ShowAndRun() { return RunWindow(app, win); }

void MainWindow::buildUI() {
  urlEntry.placeholder = "粘贴 http/https 下载链接，回车或点击右侧“开始下载”";
  urlEntry.onSubmitted = [this](const std::string&) {
    addTask();
    focusLinkOnce_ = true;  // Enter gives up the field; keep it for the next link
  };
  addBtn = Button("开始下载", Icon::Download, [this] { addTask(); });

  threadLabel.text = "最大线程数";
  threadSelect.options = {"1", "2", "4", "8", "16", "32", "64"};
  // The handler is attached first: choosing the configured count saves the
  // settings once (on a first start, this writes the default file).
  threadSelect.onChanged = [this](const std::string& choice) { onThreadsChanged(choice); };
  threadSelect.SetSelected(std::to_string(cfg.Threads));

  saveEntry.SetText(cfg.SavePath);
  saveEntry.placeholder = "保存位置";
  folderBtn = Button("选择", Icon::FolderOpen, [this] { browseSaveDir(); });

  emptyHint.text = "暂无下载任务：粘贴链接后点击“开始下载”";
  hintShown = true;
  speedLabel.text = "总速度  0 B/s";
  countLabel.text = Format("任务 0 · 并发上限 %d", kConcurrentSlots);
}

void MainWindow::onThreadsChanged(const std::string& choice) {
  int value = 0;
  auto [end, ec] = std::from_chars(choice.data(), choice.data() + choice.size(), value);
  if (ec != std::errc() || end != choice.data() + choice.size() || value <= 0) value = 1;
  cfg.Threads = value;
  (void)cfg.Save();  // a failed save keeps the value in memory
}

void MainWindow::browseSaveDir() {
  dialogs.ShowFolderOpen([this](std::optional<std::string> location) {
    if (!location) return;
    std::string path = localPathFromURI(*location);
    saveEntry.SetText(path);
    cfg.SavePath = path;
    (void)cfg.Save();
  });
}

void MainWindow::addTask() {
  // Several links may come at once, one per line or separated by blanks
  // (pasted line breaks reach the field as blanks).
  const std::vector<std::string> links = SplitAtUnicodeSpace(urlEntry.text);
  if (links.empty()) {
    dialogs.ShowError("请先粘贴下载链接");
    return;
  }
  std::string folder(TrimUnicodeSpace(saveEntry.text));
  if (folder.empty()) folder = cfg.SavePath;
  // Saved before the engine sees the links, so a rejected link keeps the folder.
  cfg.SavePath = folder;
  (void)cfg.Save();

  // Each link on its own: a rejected one is named and does not stop the rest.
  std::vector<std::pair<std::string, Error>> rejected;
  for (const std::string& link : links) {
    Result<TaskSnapshot> added = eng.AddTask(link, folder, cfg.Threads);
    if (!added) {
      rejected.emplace_back(link, added.error());
      continue;
    }
    applySnapshot(*added);  // the card shows before any engine event
    scrollTarget = added->ID;
    eng.Start(added->ID);
  }
  if (rejected.empty()) {
    urlEntry.SetText("");
    return;
  }
  if (links.size() == 1) {
    dialogs.ShowError(rejected[0].second.message());  // the field keeps its text
    return;
  }
  // The rejected links stay in the field, to be corrected and added again.
  std::string left, reasons;
  for (const auto& [link, error] : rejected) {
    left += (left.empty() ? "" : " ") + link;
    reasons += Format("\n%s：%v", link, error);
  }
  urlEntry.SetText(left);
  dialogs.ShowError(Format("%d 个链接未能添加：%s", static_cast<int64_t>(rejected.size()), reasons));
}

void MainWindow::loadUnfinished() {
  for (const TaskSnapshot& s : eng.LoadUnfinished(cfg.SavePath)) applySnapshot(s);
}

void MainWindow::consumeEvents() {
  BoundedQueue<TaskSnapshot>& events = eng.Events();
  for (;;) {
    std::optional<TaskSnapshot> s = events.Pop(stopConsumer_);
    if (!s) return;
    // Each post owns its copy; every snapshot gives one applySnapshot, in order.
    app.Post([this, snap = std::move(*s)] { applySnapshot(snap); });
  }
}

void MainWindow::applySnapshot(const TaskSnapshot& s) {
  // A frame is asked for only when something shown changed: while tasks
  // download, most snapshots change a figure, but not all of them.
  const std::string speedBefore = speedLabel.text, countBefore = countLabel.text;
  bool changed = false;
  if (s.Removed) {
    removed.insert(s.ID);
    if (items.erase(s.ID) > 0) {
      taskBox.erase(std::remove(taskBox.begin(), taskBox.end(), s.ID), taskBox.end());
      changed = true;
    }
    snaps.erase(s.ID);
    updateEmptyHint();
    updateStatusBar();
  } else {
    if (removed.count(s.ID) > 0) return;
    snaps[s.ID] = s;
    if (auto it = items.find(s.ID); it != items.end()) {
      changed = it->second->Update(s);
    } else {
      items.emplace(s.ID, newTaskItem(s, callbacks()));
      taskBox.push_back(s.ID);
      updateEmptyHint();
      changed = true;
    }
    updateStatusBar();
  }
  if (changed || speedLabel.text != speedBefore || countLabel.text != countBefore) win.Invalidate();
}

taskCallbacks MainWindow::callbacks() {
  taskCallbacks cb;
  cb.start = [this](const std::string& id) { eng.Start(id); };
  cb.pause = [this](const std::string& id) { eng.Pause(id); };
  cb.resume = [this](const std::string& id) { eng.Start(id); };
  cb.cancel = [this](const std::string& id) { confirmCancel(id); };
  cb.open = [this](const std::string& path) { revealInBackground(path); };
  return cb;
}

// The window never waits for the file manager: the reveal runs on a thread
// of its own, and a failure comes back as a posted error dialog.
void MainWindow::revealInBackground(const std::string& path) {
  if (TrimUnicodeSpace(path).empty()) {
    dialogs.ShowError("文件路径为空");
    return;
  }
  std::thread([this, reveal = revealFile, channel = revealChannel_, path] {
    Result<void> shown = reveal(path);
    if (shown) return;
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->app) return;
    channel->app->Post([this, message = shown.error().message()] {
      dialogs.ShowError(message);
      win.Invalidate();
    });
  }).detach();
}

void MainWindow::confirmCancel(const std::string& id) {
  std::string name = "该任务";
  if (auto it = items.find(id); it != items.end() && !it->second->snap.FileName.empty()) {
    name = it->second->snap.FileName;
  }
  dialogs.ShowConfirm("取消任务", Format("确定取消“%s”并删除已下载的文件与进度吗？", name), [this, id](bool confirmed) {
    // The card goes when the engine's removal snapshot arrives.
    if (confirmed) eng.Cancel(id);
  });
}

void MainWindow::updateEmptyHint() {
  if (!items.empty() && hintShown) {
    hintShown = false;
  } else if (items.empty() && !hintShown) {
    hintShown = true;
  }
}

void MainWindow::updateStatusBar() {
  double total = 0;
  int downloading = 0;
  for (const auto& [id, s] : snaps) {
    total += s.Speed;
    if (s.Status == StatusDownloading) ++downloading;
  }
  speedLabel.text = "总速度  " + humanSpeed(total);
  countLabel.text = Format("任务 %d · 下载中 %d · 并发上限 %d", static_cast<int64_t>(snaps.size()), downloading, kConcurrentSlots);
}

// ---- drawing: reads the fields above, changes nothing but the entries' text ----

void MainWindow::Draw(Gui& gui) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin("Kelto###main", nullptr, flags);
  drawInputArea(gui);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float statusHeight = ImGui::GetTextLineHeight() + style.ItemSpacing.y;
  drawTaskList(gui, std::max(gui.px(40), ImGui::GetContentRegionAvail().y - statusHeight));
  drawStatusBar(gui);
  ImGui::End();
  dialogs.Draw(gui);
}

void MainWindow::drawInputArea(Gui& gui) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;

  if (focusLinkOnce_) {
    ImGui::SetKeyboardFocusHere();
    focusLinkOnce_ = false;
  }
  urlEntry.Draw(gui, "urlEntry", ImGui::GetContentRegionAvail().x - addBtn.Width(gui) - spacing);
  ImGui::SameLine();
  addBtn.Draw(gui, "addBtn");

  ImGui::AlignTextToFramePadding();
  threadLabel.Draw(gui);
  ImGui::SameLine();
  threadSelect.Draw(gui, "threadSelect", gui.px(96));
  ImGui::SameLine();
  saveEntry.Draw(gui, "saveEntry", ImGui::GetContentRegionAvail().x - folderBtn.Width(gui) - spacing);
  ImGui::SameLine();
  folderBtn.Draw(gui, "folderBtn");
  ImGui::Spacing();
}

void MainWindow::drawTaskList(Gui& gui, float height) {
  ImGui::BeginChild("scroll", ImVec2(0, height), false, ImGuiWindowFlags_NoSavedSettings);
  if (hintShown) {
    gui.Need(emptyHint.text);
    ImVec2 avail = ImGui::GetContentRegionAvail();
    ImVec2 size = ImGui::CalcTextSize(emptyHint.text.c_str());
    ImGui::SetCursorPos(ImVec2(std::max(0.0f, (avail.x - size.x) / 2), std::max(0.0f, (avail.y - size.y) / 2)));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    emptyHint.Draw(gui);
    ImGui::PopStyleColor();
    gui.Trace("emptyHint");
  }
  if (!taskBox.empty()) {
    // Cards are all of one height, so only those in view are drawn.
    const float width = ImGui::GetContentRegionAvail().x;
    const float cardHeight = taskItem::Height(gui);
    const float step = cardHeight + ImGui::GetStyle().ItemSpacing.y;
    if (!scrollTarget.empty()) {
      scrollToCard(scrollTarget, step, cardHeight);
      scrollTarget.clear();
    }
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(taskBox.size()), step);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        auto it = items.find(taskBox[i]);
        if (it != items.end()) it->second->Draw(gui, width);
      }
    }
  }
  ImGui::EndChild();
}

// Scrolls the list just enough that the card is wholly in view; it shows
// from the next frame on.
void MainWindow::scrollToCard(const std::string& id, float step, float cardHeight) {
  auto it = std::find(taskBox.begin(), taskBox.end(), id);
  if (it == taskBox.end()) return;
  const float top = static_cast<float>(it - taskBox.begin()) * step;
  const float visible = ImGui::GetWindowHeight();
  const float scroll = ImGui::GetScrollY();
  if (top < scroll) {
    ImGui::SetScrollY(top);
  } else if (top + cardHeight > scroll + visible) {
    ImGui::SetScrollY(top + cardHeight - visible);
  }
}

void MainWindow::drawStatusBar(Gui& gui) {
  speedLabel.Draw(gui);
  gui.Trace("speedLabel");
  ImGui::SameLine();
  gui.Need(countLabel.text);
  float width = ImGui::CalcTextSize(countLabel.text.c_str()).x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  countLabel.Draw(gui);
  gui.Trace("countLabel");
}

}  // namespace kelto
