#pragma once

// The window's dialogs, drawn as modal popups inside the window: the error
// dialog, the confirmation dialog, the one-line input dialog and the
// folder-selection dialog. One shows
// at a time; later ones wait their turn. A dialog's answer runs after the
// frame, on the GUI thread.
//
// GUI thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui/toolkit.h"

namespace kelto {

// The state of the folder-selection dialog: the folder shown, its
// subfolders, the typed path. Listing uses the file system directly.
class FolderBrowser {
 public:
  // Starts in `start`; when empty or unreadable, in the home folder, else at
  // the file system's root.
  explicit FolderBrowser(const std::string& start = {});
  FolderBrowser(const FolderBrowser&) = delete;
  FolderBrowser& operator=(const FolderBrowser&) = delete;

  const std::string& current() const { return current_; }
  // Names of the subfolders of current(), hidden ones left out, sorted
  // ignoring ASCII case.
  const std::vector<std::string>& folders() const { return folders_; }
  // Why the last Open failed; empty after a success.
  const std::string& error() const { return error_; }

  // Shows `path` (relative paths are taken from current()). When it cannot
  // be listed, the shown folder stays and error() says why.
  bool Open(const std::string& path);
  bool Enter(size_t index);  // opens folders()[index]
  bool Up();                 // opens the parent folder

  // The folder "选择" picks: the selected subfolder, else current().
  std::string Choice() const;

  // Common places offered as shortcuts: the home folder, its Downloads and
  // the desktop, those that exist; name and path each.
  struct Place {
    std::string name;
    std::string path;
  };
  const std::vector<Place>& places() const { return places_; }

  // Makes the folder `name` in current(), shows it among the others and
  // selects it (so that "选择" picks it). False, with error() saying why,
  // when the name is not one folder's name, is taken or cannot be made.
  bool MakeFolder(const std::string& name);

  int selected = -1;  // index into folders(), -1: none
  Entry pathEntry;    // the typed path; Enter opens it
  Entry newFolderEntry;  // the new folder's name; Enter makes it
  bool naming = false;   // newFolderEntry is shown instead of "新建文件夹"

 private:
  std::string current_;
  std::vector<std::string> folders_;
  std::string error_;
  std::vector<Place> places_;
};

// "file://" location of a folder path (percent-encoded, "/" separators).
std::string FolderLocation(const std::string& path);

class Dialogs {
 public:
  enum class Kind { Error, Confirm, Input, Folder };

  struct Dialog {
    Kind kind;
    std::string title;
    std::string message;
    std::function<void(bool)> onConfirm;                             // Confirm
    std::function<void(std::optional<std::string>)> onFolderChosen;  // Folder: a location, or none
    std::unique_ptr<FolderBrowser> browser;                          // Folder
    std::function<void(std::optional<std::string>)> onInput;         // Input: the text, or none
    std::unique_ptr<Entry> entry;                                    // Input
    uint64_t serial = 0;                                             // keys the popup
  };

  // The error dialog: title "错误", the message, an "确定" button.
  void ShowError(std::string message);
  // The confirmation dialog: "是" confirms, "否" (or Escape) declines.
  void ShowConfirm(std::string title, std::string message, std::function<void(bool confirmed)> onResult);
  // The input dialog: the message, a one-line field (its menu cuts, copies,
  // pastes and selects all; Ctrl+V pastes), "确定" (or Enter) and "取消" (or
  // Escape). `onResult` gets the field's text, or nothing when dismissed.
  void ShowInput(std::string title, std::string message, std::string placeholder,
                 std::function<void(std::optional<std::string> text)> onResult);
  // The folder-selection dialog, showing `start` itself (the folder in use),
  // else the home folder. `onChosen` gets the chosen folder's location, or
  // nothing when dismissed.
  void ShowFolderOpen(std::function<void(std::optional<std::string> location)> onChosen,
                      const std::string& start = {});

  // The dialog on screen; null when none.
  Dialog* Current();
  const Dialog* Current() const;
  size_t Count() const { return queue_.size(); }

  void Draw(Gui& gui);

 private:
  void push(std::unique_ptr<Dialog> dialog);
  // Closes the current dialog after the frame and then runs `answer`.
  void finish(Gui& gui, std::function<void()> answer);
  void drawFolder(Gui& gui, Dialog& dialog);
  void drawInput(Gui& gui, Dialog& dialog);

  std::deque<std::unique_ptr<Dialog>> queue_;
  uint64_t nextSerial_ = 1;
};

}  // namespace kelto
