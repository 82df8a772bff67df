/*
 * Shows error, yes/no, text input and folder dialogs one at a time from a queue, and lists
 * directories for the folder dialog. The Show functions build a dialog and append it; Draw opens a
 * popup for the front one and draws the contents that fit its kind. An answer goes through finish,
 * which closes the popup at once but defers removing the dialog and running its callback, because
 * the drawing code still uses the dialog. Buttons that change the folder being browsed are
 * deferred for the same reason. The caller's callback is copied into the answer, as the dialog is
 * gone when it runs.
 */
#include "gui/dialogs.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "platform/shell_folders.h"
#include "platform/user_folders.h"

namespace kelto {

// ---- FolderBrowser ----

namespace {

// Gives bare names, not paths, so callers join them to the folder that was listed.
Result<std::vector<std::string>> listFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::directory_iterator it(FsPath(path), std::filesystem::directory_options::skip_permission_denied,
                                         ec);
  if (ec) return Error(ec.message());
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return Error(ec.message());
    std::error_code typeError;
    // Has its own error code: an entry whose type cannot be read counts as no folder and is
    // skipped, instead of failing the whole listing.
    if (!it->is_directory(typeError)) continue;  // follows links to folders
    std::string name = PathText(it->path().filename());
    // Names with a leading dot are left out, so such a folder can be opened by typing its path but
    // not by picking a row.
    if (name.empty() || name[0] == '.') continue;
    names.push_back(std::move(name));
  }
  // Orders without regard to ASCII case, then by the raw bytes, so names that differ only in case
  // keep a fixed order: "docs", "apps", "Docs" become "apps", "Docs", "docs".
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = ToLowerAscii(a), lb = ToLowerAscii(b);
    return la != lb ? la < lb : a < b;
  });
  return names;
}

// Follows the platform's rules: on Windows a path needs a drive or share as well as a leading
// separator, so "\x" counts as relative there.
bool isAbsolute(const std::string& path) { return FsPath(path).is_absolute(); }

}  // namespace

// Opens the first folder that can be listed: `start`, then the home folder, then the root of the
// working directory. The entry callbacks capture `this`, so the object must stay at one address;
// Dialogs holds it by unique_ptr.
FolderBrowser::FolderBrowser(const std::string& start) {
  pathEntry.placeholder = "输入文件夹路径后回车";
  pathEntry.onSubmitted = [this](const std::string& typed) { Open(typed); };
  newFolderEntry.placeholder = "新文件夹的名称，回车建立";
  newFolderEntry.onSubmitted = [this](const std::string& typed) {
    // After a failure the field stays open with its text, so the name can be corrected.
    if (!MakeFolder(typed)) return;
    naming = false;
    newFolderEntry.SetText("");
  };
  // A place is offered only when its path is known and is a folder at this moment; the list is not
  // refreshed later.
  auto addPlace = [this](std::string name, Result<std::string> path) {
    if (!path) return;
    std::error_code ec;
    if (std::filesystem::is_directory(FsPath(*path), ec)) places_.push_back({std::move(name), *path});
  };
  Result<std::string> homeDir = platform::UserHomeDir();
  addPlace("主文件夹", homeDir);
  addPlace("下载", platform::DownloadsDir());
  addPlace("桌面", platform::DesktopDir());
  if (!start.empty() && Open(start)) return;
  Result<std::string> home = platform::UserHomeDir();
  if (home && Open(*home)) return;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  std::string root = ec ? std::string("/") : PathText(cwd.root_path());
  // Even when the root cannot be listed, current_ must name a folder: Choice, Up and relative
  // paths all start from it.
  if (!Open(root)) current_ = root;
  // Failures of the fallbacks are not shown, since the user has not asked for a folder yet.
  error_.clear();
}

// Lists the target before changing anything, so a failure leaves the current folder, its rows and
// the selection as they were and only sets error_. A relative path is taken from current_: in
// "/home/a", typing "b" opens "/home/a/b". While current_ is still empty, in the constructor, the
// path is used as given.
bool FolderBrowser::Open(const std::string& path) {
  // A copy is needed: callers pass pathEntry.text or current_ itself, and both are overwritten
  // below.
  std::string trimmed(TrimUnicodeSpace(path));
  if (trimmed.empty()) return false;
  std::string target = isAbsolute(trimmed) || current_.empty() ? CleanPath(trimmed) : JoinPath(current_, trimmed);
  Result<std::vector<std::string>> names = listFolders(target);
  if (!names) {
    error_ = Format("无法打开“%s”：%v", target, names.error());
    return false;
  }
  current_ = target;
  folders_ = std::move(*names);
  error_.clear();
  // The selection is an index into the old list and would point at an unrelated folder in the new
  // one.
  selected = -1;
  pathEntry.SetText(current_);
  return true;
}

// Creates one folder directly inside current_, lists current_ again and selects the new row, so
// that Choice returns it at once.
bool FolderBrowser::MakeFolder(const std::string& name) {
  const std::string trimmed(TrimUnicodeSpace(name));
  if (trimmed.empty()) {
    error_ = "请输入新文件夹的名称";
    return false;
  }
  // The name must be a single path component; a separator of either kind or ".." would lead to a
  // folder elsewhere.
  if (trimmed == "." || trimmed == ".." || trimmed.find_first_of("/\\") != std::string::npos) {
    error_ = Format("“%s”不能作为文件夹名称", trimmed);
    return false;
  }
  const std::string path = JoinPath(current_, trimmed);
  if (platform::StatPath(path).ok()) {
    error_ = Format("“%s”已存在", trimmed);
    return false;
  }
  if (Result<void> made = platform::CreateFolders(path); !made) {
    error_ = Format("无法新建文件夹“%s”：%v", trimmed, made.error());
    return false;
  }
  if (!Open(current_)) return false;
  auto it = std::find(folders_.begin(), folders_.end(), trimmed);
  // A name with a leading dot is not in the listing, so nothing is selected then and Choice stays
  // at current_.
  if (it != folders_.end()) selected = static_cast<int>(it - folders_.begin());
  return true;
}

// Clicks arrive here deferred, with an index taken while drawing, so it is checked against the
// list as it is now.
bool FolderBrowser::Enter(size_t index) {
  if (index >= folders_.size()) return false;
  return Open(JoinPath(current_, folders_[index]));
}

bool FolderBrowser::Up() {
  std::string parent = DirName(current_);
  // A path that is its own parent is the top; there is nowhere further to go.
  if (parent == current_) return false;
  return Open(parent);
}

// With no row selected, the choice is the folder being shown.
std::string FolderBrowser::Choice() const {
  if (selected >= 0 && selected < static_cast<int>(folders_.size())) return JoinPath(current_, folders_[selected]);
  return current_;
}

std::string FolderLocation(const std::string& path) {
  std::string location = "file://";
  // A drive path ("C:\x") becomes "/C:/x", as in file URIs.
  if (!path.empty() && path[0] != '/' && path[0] != '\\') location += '/';
  std::string slashed = path;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  location += PercentEncode(slashed, "/:");
  return location;
}

// ---- Dialogs ----

void Dialogs::push(std::unique_ptr<Dialog> dialog) {
  // The serial gives each dialog its own popup id and lets finish tell whether the dialog it was
  // called for is still the front one.
  dialog->serial = nextSerial_++;
  queue_.push_back(std::move(dialog));
}

void Dialogs::ShowError(std::string message) {
  auto d = std::make_unique<Dialog>();
  d->kind = Kind::Error;
  d->title = "错误";
  d->message = std::move(message);
  push(std::move(d));
}

// `onResult` gets true for yes, false for no or Escape. It may be empty.
void Dialogs::ShowConfirm(std::string title, std::string message, std::function<void(bool)> onResult) {
  auto d = std::make_unique<Dialog>();
  d->kind = Kind::Confirm;
  d->title = std::move(title);
  d->message = std::move(message);
  d->onConfirm = std::move(onResult);
  push(std::move(d));
}

void Dialogs::ShowFolderOpen(std::function<void(std::optional<std::string>)> onChosen, const std::string& start) {
  auto d = std::make_unique<Dialog>();
  d->kind = Kind::Folder;
  d->title = "选择文件夹";
  d->onFolderChosen = std::move(onChosen);
  d->browser = std::make_unique<FolderBrowser>(start);
  push(std::move(d));
}

// `onResult` gets the text exactly as it stands in the field, possibly empty and with its spaces,
// or nullopt on cancel.
void Dialogs::ShowInput(std::string title, std::string message, std::string placeholder,
                        std::function<void(std::optional<std::string>)> onResult) {
  auto d = std::make_unique<Dialog>();
  d->kind = Kind::Input;
  d->title = std::move(title);
  d->message = std::move(message);
  d->onInput = std::move(onResult);
  d->entry = std::make_unique<Entry>();
  d->entry->placeholder = std::move(placeholder);
  d->entry->SelectAll();  // the field has the keyboard from the start
  push(std::move(d));
}

Dialogs::Dialog* Dialogs::Current() { return queue_.empty() ? nullptr : queue_.front().get(); }
const Dialogs::Dialog* Dialogs::Current() const { return queue_.empty() ? nullptr : queue_.front().get(); }

// Must be called between the popup's begin and end, since CloseCurrentPopup acts on the popup
// being drawn. An empty `answer` only closes the dialog.
void Dialogs::finish(Gui& gui, std::function<void()> answer) {
  Dialog* d = Current();
  if (!d) return;
  ImGui::CloseCurrentPopup();
  uint64_t serial = d->serial;
  // Several answers in one frame (a key and a click) close the dialog once.
  gui.Defer([this, serial, answer = std::move(answer)] {
    // If a click and a key both answer dialog 7, the first deferred call removes it; the second
    // finds dialog 8 or an empty queue and does nothing.
    if (queue_.empty() || queue_.front()->serial != serial) return;
    // Destroys the dialog before the answer runs, so an answer must own what it uses and may
    // itself show another dialog.
    queue_.pop_front();
    if (answer) answer();
  });
}

namespace {

void drawMessage(Gui& gui, const std::string& message) {
  gui.Need(message);
  for (const std::string& line : WrapLines(ImGui::GetFont(), message, gui.px(440))) {
    ImGui::TextUnformatted(line.c_str());
  }
}

// The false turns key repeat off: holding Enter answers one error, not each one queued behind it.
bool pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// Buttons of a dialog's last row, right-aligned, each at least 80 units wide.
float rowWidth(Gui& gui, std::initializer_list<const Button*> buttons) {
  // Adds a gap after each button and takes the last one back: widths 80 and 100 with a gap of 8
  // give 88 + 108 - 8 = 188.
  float width = 0;
  for (const Button* b : buttons) width += std::max(b->Width(gui), gui.px(80)) + ImGui::GetStyle().ItemSpacing.x;
  return width - ImGui::GetStyle().ItemSpacing.x;
}

bool drawRowButton(Gui& gui, const Button& button, std::string_view key) {
  std::string caption = button.Caption(gui);
  gui.Need(caption);
  // ImGui takes the id from the "###" part on, so it depends on the key and not on the caption.
  std::string label = caption + "###" + std::string(key);
  float width = std::max(button.Width(gui), gui.px(80));
  bool tapped = ImGui::Button(label.c_str(), ImVec2(width, 0));
  gui.Trace(key);
  return tapped;
}

}  // namespace

void Dialogs::Draw(Gui& gui) {
  Dialog* d = Current();
  if (!d) return;
  // The id rests on the serial alone, so two queued errors with the same title are still separate
  // popups.
  std::string popupId = d->title + "###dialog" + std::to_string(d->serial);
  gui.Need(d->title);
  if (!ImGui::IsPopupOpen(popupId.c_str())) ImGui::OpenPopup(popupId.c_str());

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Centred only on appearing, so the user can move the dialog afterwards.
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse;
  if (d->kind == Kind::Folder) {
    // Keeps a margin on small windows: at scale 1, a viewport 500 wide gives min(640, 460) = 460.
    ImGui::SetNextWindowSize(ImVec2(std::min(gui.px(640), viewport->Size.x - gui.px(40)),
                                    std::min(gui.px(460), viewport->Size.y - gui.px(40))),
                             ImGuiCond_Appearing);
  } else {
    flags |= ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoResize;
  }
  // EndPopup may only follow a begin that returned true, hence the early return.
  if (!ImGui::BeginPopupModal(popupId.c_str(), nullptr, flags)) return;
  // The window behind dims at once, as a desktop's dialogs do: ImGui's fade
  // takes frames that an idle window does not draw.
  ImGui::GetCurrentContext()->DimBgRatio = 1.0f;
  gui.PushScope("dialog");

  switch (d->kind) {
    case Kind::Error: {
      drawMessage(gui, d->message);
      ImGui::Spacing();
      Button ok{"确定"};
      // Moves right by the space left over; the max keeps a row wider than the window from
      // starting left of its content.
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x -
                                                                        rowWidth(gui, {&ok})));
      // The button stands first in the condition because || would skip drawing it in the frame a
      // key is pressed.
      if (drawRowButton(gui, ok, "ok") || pressed(ImGuiKey_Enter) || pressed(ImGuiKey_Escape)) finish(gui, nullptr);
      break;
    }
    case Kind::Confirm: {
      drawMessage(gui, d->message);
      ImGui::Spacing();
      Button no{"否"};
      Button yes{"是"};
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x -
                                                                        rowWidth(gui, {&no, &yes})));
      auto answer = d->onConfirm;
      if (drawRowButton(gui, no, "no") || pressed(ImGuiKey_Escape)) {
        finish(gui, [answer] { if (answer) answer(false); });
      }
      ImGui::SameLine();
      if (drawRowButton(gui, yes, "yes")) finish(gui, [answer] { if (answer) answer(true); });
      break;
    }
    case Kind::Input:
      drawInput(gui, *d);
      break;
    case Kind::Folder:
      drawFolder(gui, *d);
      break;
  }
  gui.PopScope();  // inside the popup, where it was pushed
  ImGui::EndPopup();
}

void Dialogs::drawInput(Gui& gui, Dialog& d) {
  static constexpr char kCut[] = "剪切";
  static constexpr char kCopy[] = "复制";
  static constexpr char kPaste[] = "粘贴";
  static constexpr char kSelectAll[] = "全选";
  Entry* entry = d.entry.get();
  drawMessage(gui, d.message);
  ImGui::Spacing();
  const bool entered = entry->Draw(gui, "input", gui.px(440));

  // Right-click in the field: what the link field's menu offers for text.
  for (const char* text : {kCut, kCopy, kPaste, kSelectAll}) gui.Need(text);
  // Attaches to the last item drawn, so no widget may come between the field and this call.
  const bool menuOpen = ImGui::BeginPopupContextItem("inputMenu");
  if (menuOpen) {
    gui.PushScope("inputMenu");
    // Cut and copy take the selection the field had, or its whole text;
    // a paste replaces it (the field holds one link).
    const auto [first, last] = entry->SelectionOrAll();
    const bool any = last > first;
    if (ImGui::MenuItem(kCut, nullptr, false, any)) {
      // The offsets count bytes. With "abcdef" and 2 to 4 selected, cut copies "cd" and leaves
      // "abef"; pasting "X" instead gives "abXef".
      gui.Defer([entry, first = first, last = last] {
        ImGui::SetClipboardText(entry->text.substr(first, last - first).c_str());
        entry->SetText(entry->text.substr(0, first) + entry->text.substr(last));
      });
    }
    gui.Trace("cut");
    if (ImGui::MenuItem(kCopy, nullptr, false, any)) {
      ImGui::SetClipboardText(entry->text.substr(first, last - first).c_str());
    }
    gui.Trace("copy");
    if (ImGui::MenuItem(kPaste)) {
      gui.Defer([entry, first = first, last = last] {
        const char* clipboard = ImGui::GetClipboardText();
        const std::string pasted(TrimUnicodeSpace(PastedAsOneLine(clipboard ? clipboard : "")));
        // A clipboard without usable text leaves the field alone, rather than deleting the
        // selection.
        if (pasted.empty()) return;
        entry->SetText(entry->text.substr(0, first) + pasted + entry->text.substr(last));
      });
    }
    gui.Trace("paste");
    if (ImGui::MenuItem(kSelectAll, nullptr, false, !entry->text.empty())) entry->SelectAll();
    gui.Trace("selectAll");
    // Escape closes the menu only, not the dialog under it.
    if (pressed(ImGuiKey_Escape)) ImGui::CloseCurrentPopup();
    gui.PopScope();  // inside the popup, where it was pushed
    ImGui::EndPopup();
  }

  ImGui::Spacing();
  Button cancel{"取消"};
  Button ok{"确定"};
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                       std::max(0.0f, ImGui::GetContentRegionAvail().x - rowWidth(gui, {&cancel, &ok})));
  auto onInput = d.onInput;
  // menuOpen was read before the menu handled Escape, so it is still true in the frame where that
  // key closes the menu.
  if (drawRowButton(gui, cancel, "cancel") || (!menuOpen && pressed(ImGuiKey_Escape))) {
    finish(gui, [onInput] { if (onInput) onInput(std::nullopt); });
  }
  ImGui::SameLine();
  // Enter in the field, or anywhere in the dialog while no menu is open.
  if (drawRowButton(gui, ok, "ok") || entered || (!menuOpen && !ImGui::IsAnyItemActive() && pressed(ImGuiKey_Enter))) {
    // The field goes with the dialog, before the answer runs.
    finish(gui, [onInput, text = entry->text] { if (onInput) onInput(text); });
  }
}

void Dialogs::drawFolder(Gui& gui, Dialog& d) {
  FolderBrowser* browser = d.browser.get();
  const ImGuiStyle& style = ImGui::GetStyle();

  Button up{"上一级"};
  Button go{"转到"};
  // Open replaces the rows and the error text that the rest of this function reads, so navigation
  // waits until drawing is done.
  if (drawRowButton(gui, up, "up")) gui.Defer([browser] { browser->Up(); });
  ImGui::SameLine();
  float goWidth = std::max(go.Width(gui), gui.px(80));
  browser->pathEntry.Draw(gui, "path", ImGui::GetContentRegionAvail().x - goWidth - style.ItemSpacing.x);
  ImGui::SameLine();
  if (drawRowButton(gui, go, "go")) gui.Defer([browser] { browser->Open(browser->pathEntry.text); });

  // Shortcuts to the common places.
  if (!browser->places().empty()) {
    static constexpr char kPlaces[] = "常用位置";
    gui.Need(kPlaces);
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%s", kPlaces);
    GuiScope placesScope(gui, "places");
    for (const FolderBrowser::Place& place : browser->places()) {
      ImGui::SameLine();
      gui.Need(place.name);
      if (ImGui::Button((place.name + "###" + place.name).c_str())) {
        gui.Defer([browser, path = place.path] { browser->Open(path); });
      }
      gui.Trace(place.name);
    }
  }

  if (!browser->error().empty()) {
    gui.Need(browser->error());
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(220, 38, 38, 255));
    ImGui::TextUnformatted(browser->error().c_str());
    ImGui::PopStyleColor();
  }

  // Leaves one row below the list for the buttons: 400 available, a frame of 24 and a gap of 4
  // give 372.
  float listHeight = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeight() - style.ItemSpacing.y;
  ImGui::BeginChild("folders", ImVec2(0, std::max(listHeight, gui.px(60))), true);
  {
    GuiScope listScope(gui, "folders");
    const auto& names = browser->folders();
    if (names.empty() && browser->error().empty()) {
      static constexpr char kNoFolders[] = "此文件夹中没有子文件夹";
      gui.Need(kNoFolders);
      ImGui::TextDisabled("%s", kNoFolders);
      gui.Trace("empty");
    }
    const std::string icon = IconText(gui, Icon::FolderOpen);
    // Only the rows in view are drawn, which keeps very large folders quick; the clipper relies on
    // rows of equal height.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(names.size()));
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const std::string& name = names[i];
        std::string label = icon.empty() ? name : icon + " " + name;
        gui.Need(label);
        gui.Need("…");
        // Each row uses the same "##row" label, so the index is what tells their ids apart.
        ImGui::PushID(i);
        // The row is drawn by hand: an ImGui label would hide what follows a
        // "##" in the name, and a long name is cut at a character with "…".
        const bool clicked =
            ImGui::Selectable("##row", browser->selected == i, ImGuiSelectableFlags_AllowDoubleClick);
        const ImVec2 at = ImGui::GetItemRectMin();
        const std::string shown = FitText(ImGui::GetFont(), label, ImGui::GetItemRectSize().x);
        ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), shown.c_str());
        if (clicked) {
          // Read now, as the mouse state may have changed when the deferred call runs. The first
          // click of a pair selects the row, the second enters it.
          bool twice = ImGui::IsMouseDoubleClicked(0);
          gui.Defer([browser, i, twice] {
            if (twice) {
              browser->Enter(static_cast<size_t>(i));
            } else {
              browser->selected = i;
            }
          });
        }
        ImGui::PopID();
        gui.Trace(name);
      }
    }
  }
  ImGui::EndChild();

  Button cancel{"取消"};
  Button choose{"选择"};
  // At the left, 新建文件夹, or the new folder's name while it is typed.
  const float right = rowWidth(gui, {&cancel, &choose});
  const float rowStart = ImGui::GetCursorPosX();
  const float rowWidthAll = ImGui::GetContentRegionAvail().x;
  if (browser->naming) {
    browser->newFolderEntry.Draw(gui, "newFolderName",
                                 std::max(gui.px(120), ImGui::GetContentRegionAvail().x - right - style.ItemSpacing.x));
  } else {
    Button makeFolder{"新建文件夹"};
    if (drawRowButton(gui, makeFolder, "newFolder")) {
      gui.Defer([browser] {
        browser->naming = true;
        browser->newFolderEntry.SelectAll();  // takes the keyboard
      });
    }
  }
  ImGui::SameLine();
  // Puts the buttons at the right edge, unless the left part reaches further: a start of 10, a
  // width of 600 and 168 for the buttons give 442.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), rowStart + rowWidthAll - right));
  auto onChosen = d.onFolderChosen;
  // While an item is active, such as a field being typed in, Escape does not dismiss the dialog.
  if (drawRowButton(gui, cancel, "dismiss") || (pressed(ImGuiKey_Escape) && !ImGui::IsAnyItemActive())) {
    finish(gui, [onChosen] { if (onChosen) onChosen(std::nullopt); });
  }
  ImGui::SameLine();
  if (drawRowButton(gui, choose, "choose")) {
    // Worked out now, because the browser is destroyed with the dialog before the answer runs.
    std::string location = FolderLocation(browser->Choice());
    finish(gui, [onChosen, location] { if (onChosen) onChosen(location); });
  }
}

}  // namespace kelto
