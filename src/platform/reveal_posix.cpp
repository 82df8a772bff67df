#include "platform/reveal.h"

#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "platform/open_file.h"
#include "platform/process.h"

namespace kelto::platform {

Result<void> RevealFile(const std::string& path) {
  const std::string full = AbsolutePath(path);
  ProcessOptions quiet;
  quiet.nullStdio = true;

  // The D-Bus interface that file managers (Nautilus, Dolphin, Nemo, Thunar…)
  // offer for "show this file selected". Its argument is GVariant text: an
  // array with one URI, which holds no quote once percent-encoded. A file
  // manager started by the call may take seconds to answer.
  std::vector<std::string> showItems = {
      "gdbus", "call", "--session", "--timeout", "5",
      "--dest", "org.freedesktop.FileManager1",
      "--object-path", "/org/freedesktop/FileManager1",
      "--method", "org.freedesktop.FileManager1.ShowItems",
      "['" + FileURI(full) + "']", "",
  };
  Result<int> shown = RunProcess(showItems, quiet);
  if (shown && *shown == 0) return {};

  // No session bus, or no file manager that offers the interface: the folder
  // goes to the desktop's default program.
  if (OpenFile(DirName(full))) return {};
  return Errorf("无法打开文件所在的文件夹：没有找到可用的文件管理器（需要安装 xdg-utils 和文件管理器）。文件位于：%s",
                DirName(full));
}

}  // namespace kelto::platform
