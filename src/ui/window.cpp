#include "ui/window.h"

#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "display/display_format.h"
#include "platform/files.h"
#include "ui/link_intake.h"

namespace kelto {
namespace {

// Why downloads cannot be saved in `folder`, in the user's words; nothing
// when it is a folder or can be made (a missing folder is made by the
// download). Checked when the folder is used, so that a download does not
// fail later with the system's English words.
std::optional<std::string> saveFolderProblem(const std::string& folder) {
  std::string path = CleanPath(folder);
  for (;;) {
    Result<platform::FileInfo> info = platform::StatPath(path);
    if (info) {
      if (info->isFolder) return std::nullopt;
      if (path == CleanPath(folder)) return Format("保存位置“%s”是一个文件，不是文件夹，请另选一个文件夹。", folder);
      return Format("保存位置“%s”无法建立：“%s”是一个文件，不是文件夹。请另选一个文件夹。", folder, path);
    }
    std::string parent = DirName(path);
    if (parent == path || parent.empty()) return std::nullopt;
    path = std::move(parent);
  }
}

}  // namespace

MainWindow::MainWindow(App& app, Engine& eng, Config& cfg)
    : app(app), win("Kelto 高速下载器"), eng(eng), cfg(cfg) {
  revealChannel_->app = &app;
}

std::unique_ptr<MainWindow> MainWindow::NewMainWindow(App& app, Engine& eng, Config& cfg) {
  std::unique_ptr<MainWindow> w(new MainWindow(app, eng, cfg));
  MainWindow* self = w.get();
  w->win.SetContent([self](Gui& gui) { self->Draw(gui); });
  w->win.SetClassName(kWindowClass);
  w->win.SetFocusGainedHandler([self] { self->onFocusGained(); });
  w->win.SetDropHandler([self](const std::vector<std::string>& items) { self->onDropped(items); });
  w->buildUI();
  w->list = std::make_unique<DownloadList>(configDir());
  w->loadUnfinished();
  w->win.Resize(1000, 720);
  w->win.SetMinSize(kMinWidth, kMinHeight);
  // The engine's figures change at every tick (500 ms); one frame a second
  // shows them steadily at half the drawing cost. Input is drawn at once.
  w->win.SetUpdateInterval(std::chrono::seconds(1));
  w->win.CenterOnScreen();
  // Shutdown pauses the running downloads (keeping their progress files) and
  // waits for the engine's threads, at most 5 s, before the window goes. The
  // list keeps what the running ones had (they come back paused).
  w->win.SetCloseIntercept([self] {
    self->eng.Shutdown();
    self->list->RecordClose();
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
  for (auto& [id, check] : linkChecks_) check.join();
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

  maxDownloadsLabel.text = "同时下载";
  for (int n = 1; n <= Config::kMaxMaxDownloads; ++n) maxDownloadsSelect.options.push_back(std::to_string(n));
  maxDownloadsSelect.SetSelected(std::to_string(cfg.MaxDownloads));  // before the handler: nothing to save
  maxDownloadsSelect.onChanged = [this](const std::string& choice) { onMaxDownloadsChanged(choice); };

  saveEntry.SetText(cfg.SavePath);
  saveEntry.placeholder = "保存位置";
  folderBtn = Button("选择", Icon::FolderOpen, [this] { browseSaveDir(); });

  const char* filters[] = {"全部", "下载中", "已完成", "失败"};
  for (int i = 0; i < 4; ++i) {
    filterBtns[i] = Button(filters[i], Icon::None, [this, i] { setFilter(static_cast<TaskFilter>(i)); });
  }
  searchEntry.placeholder = "搜索名称或链接";
  clearBtn = Button("清除已完成", Icon::None, [this] { clearCompleted(); });
  clearBtn.Disable();

  emptyHint.text = "暂无下载任务：粘贴链接后点击“开始下载”";
  hintShown = true;
  noMatchHint.text = "没有符合条件的下载";
  speedLabel.text = "总速度  0 B/s";
  limitLabel.text = "限速";
  speedLimit.Set(cfg.SpeedLimit);
  // The saved limit and count are the engine's from the start.
  eng.SetSpeedLimit(cfg.SpeedLimit);
  eng.SetMaxDownloads(cfg.MaxDownloads);
  speedLimit.onChanged = [this](int64_t bytesPerSecond) { onSpeedLimitChanged(bytesPerSecond); };
  pauseAllBtn = Button("全部暂停", Icon::None, [this] { pauseAll(); });
  resumeAllBtn = Button("全部开始", Icon::None, [this] { resumeAll(); });
  countLabel.text = Format("任务 0 · 并发上限 %d", cfg.MaxDownloads);
  notify = [this](const std::string& title, const std::string& body) {
    if (!notifier_) notifier_ = std::make_unique<platform::Notifier>("Kelto 高速下载器");
    notifier_->Show(title, body);
  };
}

void MainWindow::onMaxDownloadsChanged(const std::string& choice) {
  int value = 0;
  auto [end, ec] = std::from_chars(choice.data(), choice.data() + choice.size(), value);
  if (ec != std::errc() || end != choice.data() + choice.size()) return;
  cfg.MaxDownloads = value;
  (void)cfg.Save();
  eng.SetMaxDownloads(value);
  updateStatusBar();
}

void MainWindow::onSpeedLimitChanged(int64_t bytesPerSecond) {
  cfg.SpeedLimit = bytesPerSecond;
  (void)cfg.Save();
  eng.SetSpeedLimit(bytesPerSecond);
}

void MainWindow::onThreadsChanged(const std::string& choice) {
  int value = 0;
  auto [end, ec] = std::from_chars(choice.data(), choice.data() + choice.size(), value);
  if (ec != std::errc() || end != choice.data() + choice.size() || value <= 0) value = 1;
  cfg.Threads = value;
  (void)cfg.Save();  // a failed save keeps the value in memory
}

void MainWindow::browseSaveDir() {
  // The dialog shows the folder in use itself.
  std::string current(TrimUnicodeSpace(saveEntry.text));
  dialogs.ShowFolderOpen(
      [this](std::optional<std::string> location) {
        if (!location) return;
        std::string path = localPathFromURI(*location);
        saveEntry.SetText(path);
        cfg.SavePath = path;
        (void)cfg.Save();
      },
      current.empty() ? cfg.SavePath : current);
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
  if (std::optional<std::string> problem = saveFolderProblem(folder)) {
    dialogs.ShowError(*problem);
    return;
  }
  // Saved before the engine sees the links, so a rejected link keeps the folder.
  cfg.SavePath = folder;
  (void)cfg.Save();

  const std::vector<std::pair<std::string, Error>> rejected = addAndStart(links, folder);
  // The rejected links stay in the field, to be corrected and added again.
  std::string left;
  for (const auto& entry : rejected) left += (left.empty() ? "" : " ") + entry.first;
  if (rejected.size() != 1 || links.size() != 1) urlEntry.SetText(left);  // a single link keeps its text as typed
  showRejected(rejected, links.size());
}

void MainWindow::addLinks(const std::vector<std::string>& links) {
  if (links.empty()) return;
  std::string folder(TrimUnicodeSpace(saveEntry.text));
  if (folder.empty()) folder = cfg.SavePath;
  if (std::optional<std::string> problem = saveFolderProblem(folder)) {
    // Kept in the link field, to be added once the folder is right.
    std::string text = urlEntry.text;
    for (const std::string& link : links) text += (text.empty() ? "" : " ") + link;
    urlEntry.SetText(text);
    dialogs.ShowError(*problem);
    win.Invalidate();
    return;
  }
  showRejected(addAndStart(links, folder), links.size());
  win.Invalidate();
}

// Each link on its own: a rejected one is named and does not stop the rest.
std::vector<std::pair<std::string, Error>> MainWindow::addAndStart(const std::vector<std::string>& links,
                                                                   const std::string& folder) {
  std::vector<std::pair<std::string, Error>> rejected;
  for (const std::string& link : links) {
    if (std::optional<Error> refused = addAndStartOne(link, folder, {})) rejected.emplace_back(link, *refused);
  }
  return rejected;
}

std::optional<Error> MainWindow::addAndStartOne(const std::string& link, const std::string& folder,
                                                const AddOptions& options) {
  Result<TaskSnapshot> added = eng.AddTask(link, folder, cfg.Threads, options);
  if (!added) return added.error();
  list->Track(*added, folder, cfg.Threads, options.session);
  // The new card must be seen, whatever the list showed.
  if (!passesFilter(*added)) {
    filter = TaskFilter::All;
    searchEntry.SetText("");
    appliedSearch_.clear();
  }
  // The card shows at once what the start made of it (probing, then waiting
  // for a slot), never a download waiting to be started by hand: the engine's
  // own word comes with the next update.
  eng.Start(added->ID);
  applySnapshot(eng.Snapshot(added->ID).value_or(*added));
  scrollTarget = added->ID;
  return std::nullopt;
}

void MainWindow::takeHandOff(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  std::vector<platform::HandedDownload> handed;
  for (const std::string& arg : args) {
    if (std::optional<platform::HandedDownload> d = platform::DecodeHandedDownload(arg)) {
      handed.push_back(std::move(*d));
    } else {
      links.push_back(arg);
    }
  }
  addLinks(links);
  addHanded(handed);
}

void MainWindow::revealCard(const std::string& id) {
  auto it = snaps.find(id);
  if (it == snaps.end()) return;
  if (!passesFilter(it->second)) {
    filter = TaskFilter::All;
    searchEntry.SetText("");
    appliedSearch_.clear();
    refreshShown();
  }
  selected = id;
  scrollTarget = id;
}

void MainWindow::addHanded(const std::vector<platform::HandedDownload>& downloads) {
  if (downloads.empty()) return;
  std::string folder(TrimUnicodeSpace(saveEntry.text));
  if (folder.empty()) folder = cfg.SavePath;
  std::vector<std::pair<std::string, Error>> rejected;
  for (const platform::HandedDownload& d : downloads) {
    // A second click on the same link while the first is in the list.
    auto same = std::find_if(snaps.begin(), snaps.end(), [&](const auto& entry) { return entry.second.URL == d.url; });
    if (same != snaps.end() && !removed.count(same->first)) {
      revealCard(same->first);
      continue;
    }
    // The browser's session: its cookies for the link's host alone, its
    // Referer and User-Agent on every request.
    AddOptions options;
    options.fileName = d.fileName;
    options.session.cookies = CookiesFromHeader(d.cookie, d.url);
    if (!d.referrer.empty()) options.session.headers.emplace_back("Referer", d.referrer);
    if (!d.userAgent.empty()) options.session.headers.emplace_back("User-Agent", d.userAgent);
    if (std::optional<Error> refused = addAndStartOne(d.url, folder, options)) rejected.emplace_back(d.url, *refused);
  }
  showRejected(rejected, downloads.size());
  win.Invalidate();
}

void MainWindow::showRejected(const std::vector<std::pair<std::string, Error>>& rejected, size_t offered) {
  if (rejected.empty()) return;
  if (offered == 1) {
    dialogs.ShowError(rejected[0].second.message());
    return;
  }
  std::string reasons;
  for (const auto& [link, error] : rejected) reasons += Format("\n%s：%v", link, error);
  dialogs.ShowError(Format("%d 个链接未能添加：%s", static_cast<int64_t>(rejected.size()), reasons));
}

void MainWindow::pauseAll() {
  for (const std::string& id : taskBox) {
    auto it = snaps.find(id);
    if (it == snaps.end()) continue;
    const Status status = it->second.Status;
    if (status == StatusProbing || status == StatusQueued || status == StatusDownloading) eng.Pause(id);
  }
}

void MainWindow::resumeAll() {
  for (const std::string& id : taskBox) {
    auto it = snaps.find(id);
    if (it == snaps.end()) continue;
    const Status status = it->second.Status;
    // A download whose new link is being checked waits for the answer.
    if ((status == StatusPaused || status == StatusPending) && !linkChecks_.count(id)) eng.Start(id);
  }
}

// Links from outside go after what the field holds, once each.
void MainWindow::offerLinks(const std::vector<std::string>& links) {
  std::vector<std::string> known;
  for (const auto& [id, s] : snaps) known.push_back(s.URL);
  const std::vector<std::string> present = SplitAtUnicodeSpace(urlEntry.text);
  const std::vector<std::string> fresh = NewLinks(links, known, present);
  if (fresh.empty()) return;
  std::string text(TrimUnicodeSpace(urlEntry.text));
  for (const std::string& link : fresh) text += (text.empty() ? "" : " ") + link;
  urlEntry.SetText(text);
  focusLinkOnce_ = true;
  win.Invalidate();
}

void MainWindow::onFocusGained() {
  // Files are deleted and moved while the user is in another window.
  std::vector<std::string> completed;
  for (const auto& [id, s] : snaps) {
    if (s.Status == StatusCompleted) completed.push_back(id);
  }
  checkFiles(completed);
  if (!cfg.WatchClipboard) return;
  const char* clipboard = ImGui::GetClipboardText();
  const std::string text = clipboard ? clipboard : "";
  // The same clipboard is offered once: links the user took out of the
  // field do not come back at every focus.
  if (text == lastOfferedClipboard_) return;
  lastOfferedClipboard_ = text;
  offerLinks(ExtractLinks(text));
}

void MainWindow::onDropped(const std::vector<std::string>& items) {
  // A dropped text file is read for links; a large one is no list of links.
  constexpr int64_t kMaxDroppedFile = 1 << 20;
  std::vector<std::string> links;
  for (const std::string& item : items) {
    DroppedItem dropped = ClassifyDropped(item);
    std::vector<std::string> found;
    if (dropped.kind == DroppedItem::Kind::Link) {
      found = ExtractLinks(dropped.value);
    } else if (dropped.kind == DroppedItem::Kind::File) {
      Result<platform::FileInfo> info = platform::StatPath(dropped.value);
      if (!info || info->isFolder || info->size > kMaxDroppedFile) continue;
      if (Result<std::string> text = platform::ReadFile(dropped.value)) found = ExtractLinks(*text);
    }
    links.insert(links.end(), found.begin(), found.end());
  }
  offerLinks(links);
}

// Links the field holds already are not pasted again: after the clipboard's
// links were offered into the field, the habitual Ctrl+V adds nothing.
std::string MainWindow::linksToPaste(const std::string& clipboard) const {
  const std::vector<std::string> links = ExtractLinks(clipboard);
  if (links.empty()) return clipboard;
  const std::vector<std::string> present = SplitAtUnicodeSpace(urlEntry.text);
  return NewLinks(links, {}, present).empty() ? std::string() : clipboard;
}

void MainWindow::pasteIntoLinkField() {
  const char* clipboard = ImGui::GetClipboardText();
  const std::string pasted(TrimUnicodeSpace(PastedAsOneLine(linksToPaste(clipboard ? clipboard : ""))));
  if (pasted.empty()) return;
  std::string text(TrimUnicodeSpace(urlEntry.text));
  urlEntry.SetText(text.empty() ? pasted : text + " " + pasted);
  focusLinkOnce_ = true;
}

void MainWindow::loadUnfinished() {
  // Thousands of cards may come back: the list and the status bar are
  // worked out once, after the last.
  const std::vector<TaskSnapshot> restored = list->RestoreInto(eng, cfg.SavePath);
  for (const TaskSnapshot& s : restored) {
    snaps[s.ID] = s;
    auto card = newTaskItem(s, callbacks());
    // A completed file deleted or moved while the program was closed.
    if (s.Status == StatusCompleted && !platform::StatPath(s.FilePath).ok()) card->SetFileMissing(true);
    items.emplace(s.ID, std::move(card));
    taskBox.push_back(s.ID);
  }
  if (!restored.empty()) {
    refreshShown();
    updateEmptyHint();
    updateStatusBar();
  }
  if (!list->notice().empty()) dialogs.ShowError(list->notice());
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
    list->Observe(s);
    changed = items.count(s.ID) > 0;
    dropCards({s.ID});
  } else {
    if (removed.count(s.ID) > 0) return;
    list->Observe(s);
    auto before = snaps.find(s.ID);
    notifyIfEnded(before == snaps.end() ? nullptr : &before->second, s);
    if (auto it = items.find(s.ID); it != items.end()) {
      const bool passedBefore = passesFilter(it->second->snap);
      snaps[s.ID] = s;
      changed = it->second->Update(s);
      // A card that changed its kind may join or leave the filtered list.
      if (passesFilter(s) != passedBefore) refreshShown();
    } else {
      snaps[s.ID] = s;
      items.emplace(s.ID, newTaskItem(s, callbacks()));
      taskBox.push_back(s.ID);
      refreshShown();
      updateEmptyHint();
      changed = true;
    }
    updateStatusBar();
  }
  if (changed || speedLabel.text != speedBefore || countLabel.text != countBefore) win.Invalidate();
}

void MainWindow::dropCards(const std::unordered_set<std::string>& ids) {
  for (const std::string& id : ids) {
    removed.insert(id);
    items.erase(id);
    snaps.erase(id);
  }
  if (ids.count(selected) > 0) selected.clear();
  std::erase_if(taskBox, [&](const std::string& id) { return ids.count(id) > 0; });
  std::erase_if(shown, [&](const std::string& id) { return ids.count(id) > 0; });
  updateEmptyHint();
  updateStatusBar();
}

bool MainWindow::passesFilter(const TaskSnapshot& s) const {
  bool kind = true;
  switch (filter) {
    case TaskFilter::Active:
      kind = s.Status != StatusCompleted && s.Status != StatusFailed;
      break;
    case TaskFilter::Completed:
      kind = s.Status == StatusCompleted;
      break;
    case TaskFilter::Failed:
      kind = s.Status == StatusFailed;
      break;
    case TaskFilter::All:
      break;
  }
  const std::string_view search = TrimUnicodeSpace(appliedSearch_);
  return kind && (search.empty() || FindFoldAscii(s.FileName, search) != std::string::npos ||
                  FindFoldAscii(s.URL, search) != std::string::npos);
}

void MainWindow::refreshShown() {
  shown.clear();
  for (auto it = taskBox.rbegin(); it != taskBox.rend(); ++it) {
    if (passesFilter(snaps.at(*it))) shown.push_back(*it);
  }
}

void MainWindow::setFilter(TaskFilter f) {
  filter = f;
  refreshShown();
  win.Invalidate();
}

// A download that completed or failed while the user looked elsewhere is
// told on the desktop.
void MainWindow::notifyIfEnded(const TaskSnapshot* before, const TaskSnapshot& now) {
  if (win.focused() || !notify || !before || before->Status == now.Status) return;
  const std::string name = now.FileName.empty() ? now.URL : now.FileName;
  if (now.Status == StatusCompleted) notify("下载完成", name);
  if (now.Status == StatusFailed) notify("下载失败", now.Error.empty() ? name : name + "\n" + now.Error);
}

taskCallbacks MainWindow::callbacks() {
  taskCallbacks cb;
  cb.start = [this](const std::string& id) { eng.Start(id); };
  cb.pause = [this](const std::string& id) { eng.Pause(id); };
  cb.resume = [this](const std::string& id) { eng.Start(id); };
  cb.cancel = [this](const std::string& id) { confirmCancel(id); };
  cb.open = [this](const std::string& path) {
    if (TrimUnicodeSpace(path).empty()) {
      dialogs.ShowError("文件路径为空");
      return;
    }
    openInBackground(revealFile, path);
  };
  cb.openFile = [this](const std::string& id) { openFileOf(id); };
  cb.forget = [this](const std::string& id) { confirmForget(id); };
  cb.deleteFile = [this](const std::string& id) { confirmDeleteFile(id); };
  cb.redownload = [this](const std::string& id) { redownload(id); };
  cb.updateLink = [this](const std::string& id) { askNewLink(id); };
  return cb;
}

// The window never waits for the file manager or the opener: they run on a
// thread of their own, and a failure comes back as a posted error dialog.
void MainWindow::openInBackground(const std::function<Result<void>(const std::string&)>& open,
                                  const std::string& path) {
  std::thread([this, open, channel = revealChannel_, path] {
    Result<void> shown = open(path);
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

void MainWindow::checkFiles(const std::vector<std::string>& ids) {
  const auto now = std::chrono::steady_clock::now();
  bool changed = false;
  for (const std::string& id : ids) {
    auto it = items.find(id);
    if (it == items.end() || it->second->snap.Status != StatusCompleted) continue;
    taskItem& card = *it->second;
    card.fileCheckedAt = now;
    changed = card.SetFileMissing(!platform::StatPath(card.snap.FilePath).ok()) || changed;
  }
  if (changed) win.Invalidate();
}

void MainWindow::openFileOf(const std::string& id) {
  auto it = items.find(id);
  if (it == items.end()) return;
  const std::string path = it->second->snap.FilePath;
  // The card says so when the file is gone, and forgets it when it is back.
  checkFiles({id});
  if (!it->second->notes.fileMissing) {
    openInBackground(openFile, path);
    return;
  }
  const std::string name = it->second->snap.FileName.empty() ? path : it->second->snap.FileName;
  dialogs.ShowConfirm("文件已不存在",
                      Format("“%s”已不存在，可能已被删除或移动到别处。要重新下载吗？\n不需要时可以用“删除记录”从列表中去掉它。",
                             name),
                      [this, id](bool confirmed) {
                        if (confirmed) redownload(id);
                      });
}

void MainWindow::redownload(const std::string& id) {
  auto it = snaps.find(id);
  if (it == snaps.end()) return;
  const std::string url = it->second.URL;
  std::string folder = DirName(it->second.FilePath);
  if (it->second.FilePath.empty()) folder = cfg.SavePath;
  if (!forget(id)) {
    dialogs.ShowError("这个下载还在进行，请先暂停或取消。");
    return;
  }
  showRejected(addAndStart({url}, folder), 1);
}

void MainWindow::askNewLink(const std::string& id) {
  auto it = snaps.find(id);
  if (it == snaps.end() || linkChecks_.count(id)) return;
  const std::string name = it->second.FileName.empty() ? it->second.URL : it->second.FileName;
  dialogs.ShowInput("更新链接",
                    Format("请粘贴“%s”的新下载链接。新链接须是同一个文件，下载会从已下载的部分继续。", name),
                    "粘贴新的 http/https 下载链接", [this, id](std::optional<std::string> link) {
                      if (link) checkNewLink(id, *link);
                    });
}

void MainWindow::checkNewLink(const std::string& id, const std::string& link) {
  auto it = items.find(id);
  if (it == items.end() || linkChecks_.count(id)) return;
  if (TrimUnicodeSpace(link).empty()) {
    dialogs.ShowError("请先粘贴新的下载链接");
    return;
  }
  it->second->SetCheckingLink(true);
  win.Invalidate();
  // The engine probes the link and compares held blocks: never on this
  // thread. The answer comes back as a post, unless the window went.
  linkChecks_[id] = std::thread([this, id, link, channel = revealChannel_] {
    Result<TaskSnapshot> updated = eng.UpdateLink(id, link);
    std::lock_guard<std::mutex> lock(channel->mu);
    if (!channel->app) return;
    channel->app->Post([this, id, updated = std::move(updated)] { newLinkChecked(id, updated); });
  });
}

void MainWindow::newLinkChecked(const std::string& id, const Result<TaskSnapshot>& updated) {
  if (auto check = linkChecks_.find(id); check != linkChecks_.end()) {
    check->second.join();  // it ended with its post
    linkChecks_.erase(check);
  }
  auto it = items.find(id);
  if (it != items.end()) it->second->SetCheckingLink(false);
  win.Invalidate();
  if (!updated) {
    dialogs.ShowError(updated.error().message());
    return;
  }
  if (it == items.end()) return;
  // The list keeps the new link with the snapshot; the download continues
  // where it stopped.
  applySnapshot(*updated);
  eng.Start(id);
  applySnapshot(eng.Snapshot(id).value_or(*updated));
}

bool MainWindow::forget(const std::string& id) {
  if (!eng.Forget(id)) return false;
  list->Forget(id);
  dropCards({id});
  win.Invalidate();
  return true;
}

void MainWindow::confirmForget(const std::string& id) {
  auto it = snaps.find(id);
  if (it == snaps.end()) return;
  const std::string name = it->second.FileName.empty() ? "该任务" : it->second.FileName;
  // An unfinished download's file has the real name and size but holes: once
  // its progress file goes with the record, nothing tells it from a whole
  // file. It goes too.
  const bool completed = it->second.Status == StatusCompleted;
  const std::string partial = completed ? std::string() : it->second.FilePath;
  const bool partialThere = !partial.empty() && platform::StatPath(partial).ok();
  const std::string message =
      completed ? Format("确定从列表中删除“%s”的记录吗？文件会保留。", name)
      : partialThere
          ? Format("确定从列表中删除“%s”的记录吗？未下载完的部分文件也会一并删除：\n%s", name, partial)
          : Format("确定从列表中删除“%s”的记录吗？", name);
  dialogs.ShowConfirm("删除记录", message, [this, id, partial](bool confirmed) {
    if (!confirmed) return;
    if (!forget(id)) {
      dialogs.ShowError("这个下载还在进行，请先暂停或取消，再删除记录。");
      return;
    }
    if (partial.empty()) return;
    Result<void> deleted = platform::RemovePath(partial);
    if (!deleted && platform::StatPath(partial).ok()) {
      dialogs.ShowError(Format("无法删除未下载完的部分文件“%s”：%v", partial, deleted.error()));
    }
  });
}

void MainWindow::confirmDeleteFile(const std::string& id) {
  auto it = snaps.find(id);
  if (it == snaps.end() || it->second.Status != StatusCompleted) return;
  const std::string name = it->second.FileName.empty() ? it->second.FilePath : it->second.FileName;
  dialogs.ShowConfirm("删除文件", Format("确定删除文件“%s”吗？文件将从磁盘上删除，记录也一并删除。", name),
                      [this, id](bool confirmed) {
                        auto it = snaps.find(id);
                        if (!confirmed || it == snaps.end()) return;
                        const std::string path = it->second.FilePath;
                        Result<void> deleted = platform::RemovePath(path);
                        if (!deleted && platform::StatPath(path).ok()) {
                          dialogs.ShowError(Format("无法删除文件：%v", deleted.error()));
                          return;
                        }
                        forget(id);
                      });
}

void MainWindow::clearCompleted() {
  int64_t completed = 0;
  for (const auto& [id, s] : snaps) completed += s.Status == StatusCompleted;
  if (completed == 0) return;
  // Many records at once, and no way back: asked first, as one record is.
  dialogs.ShowConfirm("清除已完成", Format("确定从列表中删除 %d 个已完成下载的记录吗？文件会保留。", completed),
                      [this](bool confirmed) {
                        if (confirmed) forgetCompleted();
                      });
}

void MainWindow::forgetCompleted() {
  std::unordered_set<std::string> gone;
  for (const auto& [id, s] : snaps) {
    if (s.Status == StatusCompleted && eng.Forget(id)) {
      list->Forget(id);
      gone.insert(id);
    }
  }
  if (gone.empty()) return;
  dropCards(gone);
  win.Invalidate();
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
  bool anyCompleted = false;
  for (const auto& [id, s] : snaps) {
    total += s.Speed;
    if (s.Status == StatusDownloading) ++downloading;
    anyCompleted = anyCompleted || s.Status == StatusCompleted;
  }
  if (anyCompleted) {
    clearBtn.Enable();
  } else {
    clearBtn.Disable();
  }
  speedLabel.text = "总速度  " + humanSpeed(total);
  countLabel.text =
      Format("任务 %d · 下载中 %d · 并发上限 %d", static_cast<int64_t>(snaps.size()), downloading, cfg.MaxDownloads);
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
  handleShortcuts(gui);
  drawInputArea(gui);
  drawFilterRow(gui);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float statusHeight = ImGui::GetFrameHeight() + style.ItemSpacing.y;
  drawTaskList(gui, std::max(gui.px(40), ImGui::GetContentRegionAvail().y - statusHeight));
  drawStatusBar(gui);
  ImGui::End();
  dialogs.Draw(gui);
}

// Keys that act on the window rather than on a field: Ctrl+V pastes into the
// link field, Space pauses or resumes the selected card, Delete removes its
// record (after a question). A text field that has the keyboard keeps its
// own keys.
void MainWindow::handleShortcuts(Gui& gui) {
  const ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput || dialogs.Current() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return;
  auto pressed = [](ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); };
  if (io.KeyCtrl && !io.KeyShift && !io.KeyAlt && pressed(ImGuiKey_V)) {
    gui.Defer([this] { pasteIntoLinkField(); });
    return;
  }
  if (io.KeyCtrl || io.KeyAlt || selected.empty()) return;
  auto it = items.find(selected);
  if (it == items.end()) return;
  const taskItem& card = *it->second;
  auto tap = [&gui](const Button& button) {
    if (button.visible && button.enabled && button.onTapped) gui.Defer(button.onTapped);
  };
  if (pressed(ImGuiKey_Space)) {
    if (card.btnPause.visible) {
      tap(card.btnPause);
    } else {
      tap(card.btnResume);
    }
  }
  if (pressed(ImGuiKey_Delete)) tap(card.btnForget);
}

void MainWindow::drawInputArea(Gui& gui) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;

  if (focusLinkOnce_) {
    ImGui::SetKeyboardFocusHere();
    focusLinkOnce_ = false;
  }
  {
    // A paste into the field sees the clipboard through pasteFilter_.
    ImGuiIO& io = ImGui::GetIO();
    const auto systemGet = io.GetClipboardTextFn;
    void* const systemData = io.ClipboardUserData;
    pasteFilter_ = {systemGet, systemData, this, {}};
    io.ClipboardUserData = &pasteFilter_;
    io.GetClipboardTextFn = [](void* data) -> const char* {
      auto* filter = static_cast<PasteFilter*>(data);
      const char* text = filter->get ? filter->get(filter->data) : nullptr;
      filter->text = filter->window->linksToPaste(text ? text : "");
      return filter->text.c_str();
    };
    urlEntry.Draw(gui, "urlEntry", ImGui::GetContentRegionAvail().x - addBtn.Width(gui) - spacing);
    io.GetClipboardTextFn = systemGet;
    io.ClipboardUserData = systemData;
  }
  drawLinkMenu(gui);
  ImGui::SameLine();
  addBtn.Draw(gui, "addBtn");

  ImGui::AlignTextToFramePadding();
  threadLabel.Draw(gui);
  ImGui::SameLine();
  threadSelect.Draw(gui, "threadSelect", gui.px(72));
  ImGui::SameLine();
  maxDownloadsLabel.Draw(gui);
  ImGui::SameLine();
  maxDownloadsSelect.Draw(gui, "maxDownloadsSelect", gui.px(64));
  ImGui::SameLine();
  saveEntry.Draw(gui, "saveEntry", ImGui::GetContentRegionAvail().x - folderBtn.Width(gui) - spacing);
  ImGui::SameLine();
  folderBtn.Draw(gui, "folderBtn");
  ImGui::Spacing();
}

// Right-click in the link field: 粘贴, and the clipboard setting.
void MainWindow::drawLinkMenu(Gui& gui) {
  static constexpr char kCut[] = "剪切";
  static constexpr char kCopy[] = "复制";
  static constexpr char kPaste[] = "粘贴";
  static constexpr char kSelectAll[] = "全选";
  static constexpr char kWatch[] = "窗口激活时填入剪贴板中的链接";
  for (const char* text : {kCut, kCopy, kPaste, kSelectAll, kWatch}) gui.Need(text);
  if (!ImGui::BeginPopupContextItem("linkMenu")) return;
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ImGui::CloseCurrentPopup();
  gui.PushScope("linkMenu");
  // Cut and copy take the selection the field had, or its whole text.
  const auto [first, last] = urlEntry.SelectionOrAll();
  const bool any = last > first;
  if (ImGui::MenuItem(kCut, nullptr, false, any)) {
    gui.Defer([this, first = first, last = last] {
      ImGui::SetClipboardText(urlEntry.text.substr(first, last - first).c_str());
      urlEntry.SetText(urlEntry.text.substr(0, first) + urlEntry.text.substr(last));
      focusLinkOnce_ = true;
    });
  }
  gui.Trace("cut");
  if (ImGui::MenuItem(kCopy, nullptr, false, any)) {
    ImGui::SetClipboardText(urlEntry.text.substr(first, last - first).c_str());
  }
  gui.Trace("copy");
  if (ImGui::MenuItem(kPaste)) gui.Defer([this] { pasteIntoLinkField(); });
  gui.Trace("paste");
  if (ImGui::MenuItem(kSelectAll, nullptr, false, !urlEntry.text.empty())) urlEntry.SelectAll();
  gui.Trace("selectAll");
  ImGui::Separator();
  if (ImGui::MenuItem(kWatch, nullptr, cfg.WatchClipboard)) {
    gui.Defer([this] {
      cfg.WatchClipboard = !cfg.WatchClipboard;
      (void)cfg.Save();
    });
  }
  gui.Trace("watchClipboard");
  gui.PopScope();  // inside the popup, where it was pushed
  ImGui::EndPopup();
}

// The filters as tabs (the chosen one filled), the search field, and
// "清除已完成" at the right end.
void MainWindow::drawFilterRow(Gui& gui) {
  static constexpr const char* kKeys[] = {"filterAll", "filterActive", "filterCompleted", "filterFailed"};
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const uint32_t chosen = PackColor(gui.theme().NamedColor("primary"));
  for (int i = 0; i < 4; ++i) {
    const bool selectedTab = static_cast<int>(filter) == i;
    if (selectedTab) {
      ImGui::PushStyleColor(ImGuiCol_Button, chosen);
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, chosen);
      ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32_WHITE);
    }
    filterBtns[i].Draw(gui, kKeys[i]);
    if (selectedTab) ImGui::PopStyleColor(3);
    ImGui::SameLine();
  }
  searchEntry.Draw(gui, "searchEntry", ImGui::GetContentRegionAvail().x - clearBtn.Width(gui) - spacing);
  // The list follows the typed text from the next frame on.
  if (searchEntry.text != appliedSearch_) {
    gui.Defer([this] {
      appliedSearch_ = searchEntry.text;
      refreshShown();
    });
  }
  ImGui::SameLine();
  clearBtn.Draw(gui, "clearBtn");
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
  } else if (shown.empty()) {
    gui.Need(noMatchHint.text);
    ImVec2 size = ImGui::CalcTextSize(noMatchHint.text.c_str());
    ImGui::SetCursorPos(ImVec2(std::max(0.0f, (ImGui::GetContentRegionAvail().x - size.x) / 2), gui.px(24)));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    noMatchHint.Draw(gui);
    ImGui::PopStyleColor();
    gui.Trace("noMatchHint");
  }
  if (!shown.empty()) {
    // Cards are all of one height, so only those in view are drawn.
    const float width = ImGui::GetContentRegionAvail().x;
    const float cardHeight = taskItem::Height(gui);
    const float step = cardHeight + ImGui::GetStyle().ItemSpacing.y;
    if (!scrollTarget.empty()) {
      scrollToCard(scrollTarget, step, cardHeight);
      scrollTarget.clear();
    }
    const auto now = std::chrono::steady_clock::now();
    if (!reopenCardMenu_.empty() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
      cardMenuTarget_ = std::exchange(reopenCardMenu_, std::string());
      ImGui::OpenPopup("cardMenu");
    }
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(shown.size()), step);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        auto it = items.find(shown[i]);
        if (it == items.end()) continue;
        it->second->Draw(gui, width);
        handleCardMouse(shown[i], ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        // A completed card in view looks at its file now and then, not at
        // every frame.
        if (it->second->snap.Status == StatusCompleted && now - it->second->fileCheckedAt >= kFileCheckInterval) {
          gui.Defer([this, id = shown[i]] { checkFiles({id}); });
        }
      }
    }
  }
  drawCardMenu(gui);
  ImGui::EndChild();
}

// A click on a card selects it (drawn with an outline in the theme's primary
// colour); a right-click selects it and opens its context menu.
void MainWindow::handleCardMouse(const std::string& id, ImVec2 min, ImVec2 max) {
  // Seen through an open menu too: a right-click on another card opens its
  // menu, rather than only closing the open one.
  const bool hovered =
      ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup) && ImGui::IsMouseHoveringRect(min, max);
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) selected = id;
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    selected = id;
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
      // ImGui closes open menus at the end of this frame: opened in the next.
      reopenCardMenu_ = id;
    } else {
      cardMenuTarget_ = id;
      ImGui::OpenPopup("cardMenu");
    }
  }
  if (selected == id) {
    const Color primary = Theme().NamedColor("primary");
    const float thickness = std::max(1.0f, std::round(2 * ImGui::GetStyle().FrameBorderSize));
    ImGui::GetWindowDrawList()->AddRect(min, max, PackColor(primary), 0, 0, thickness);
  }
}

// The context menu of a card: its visible buttons, as its button row has them.
void MainWindow::drawCardMenu(Gui& gui) {
  if (!ImGui::BeginPopup("cardMenu")) return;
  auto it = items.find(cardMenuTarget_);
  if (it == items.end()) {
    ImGui::CloseCurrentPopup();  // the card went while its menu was open
    ImGui::EndPopup();
    return;
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ImGui::CloseCurrentPopup();
  gui.PushScope("cardMenu");
  for (const Button* button : it->second->Actions()) {
    if (!button->visible) continue;
    gui.Need(button->text);
    if (ImGui::MenuItem(button->text.c_str(), nullptr, false, button->enabled) && button->onTapped) {
      gui.Defer(button->onTapped);
    }
    gui.Trace(button->text);
  }
  ImGui::Separator();
  const TaskSnapshot& s = it->second->snap;
  static constexpr char kCopyLink[] = "复制链接";
  static constexpr char kCopyPath[] = "复制文件路径";
  gui.Need(kCopyLink);
  gui.Need(kCopyPath);
  if (ImGui::MenuItem(kCopyLink)) ImGui::SetClipboardText(s.URL.c_str());
  gui.Trace("copyLink");
  if (s.Status == StatusCompleted && !s.FilePath.empty()) {
    if (ImGui::MenuItem(kCopyPath)) ImGui::SetClipboardText(s.FilePath.c_str());
    gui.Trace("copyPath");
  }
  gui.PopScope();  // inside the popup, where it was pushed
  ImGui::EndPopup();
}

// Scrolls the list just enough that the card is wholly in view; it shows
// from the next frame on.
void MainWindow::scrollToCard(const std::string& id, float step, float cardHeight) {
  auto it = std::find(shown.begin(), shown.end(), id);
  if (it == shown.end()) return;
  const float top = static_cast<float>(it - shown.begin()) * step;
  const float visible = ImGui::GetWindowHeight();
  const float scroll = ImGui::GetScrollY();
  if (top < scroll) {
    ImGui::SetScrollY(top);
  } else if (top + cardHeight > scroll + visible) {
    ImGui::SetScrollY(top + cardHeight - visible);
  }
}

float MainWindow::speedLabelWidth(Gui& gui) const {
  float width = ImGui::CalcTextSize(speedLabel.text.c_str()).x;
  for (const char* widest : {"总速度  1024.0 KB/s", "总速度  1024.0 MB/s", "总速度  1023 B/s"}) {
    gui.Need(widest);
    width = std::max(width, ImGui::CalcTextSize(widest).x);
  }
  return width;
}

// The status bar: total speed, the global limit, pause all and resume all on
// the left; the counts on the right.
void MainWindow::drawStatusBar(Gui& gui) {
  ImGui::AlignTextToFramePadding();
  const float speedX = ImGui::GetCursorPosX();
  speedLabel.Draw(gui);
  gui.Trace("speedLabel");
  // The speed takes the room of its widest figure, so that what follows it
  // stays put under the mouse as the figure changes.
  ImGui::SameLine(speedX + speedLabelWidth(gui) + gui.px(18));
  limitLabel.Draw(gui);
  gui.Trace("limitLabel");
  ImGui::SameLine();
  speedLimit.Draw(gui, "speedLimit");
  ImGui::SameLine(0, gui.px(18));
  pauseAllBtn.Draw(gui, "pauseAll");
  ImGui::SameLine();
  resumeAllBtn.Draw(gui, "resumeAll");
  ImGui::SameLine();
  gui.Need(countLabel.text);
  float width = ImGui::CalcTextSize(countLabel.text.c_str()).x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  countLabel.Draw(gui);
  gui.Trace("countLabel");
}

}  // namespace kelto
