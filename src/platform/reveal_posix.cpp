#include "platform/reveal.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/path.h"
#include "platform/process.h"

namespace kelto::platform {

Result<void> RevealFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(FsPath(path), ec);
  std::string full = ec ? path : PathText(absolute.lexically_normal());

  // The D-Bus interface that file managers (Nautilus, Dolphin, Nemo, Thunar…)
  // offer for "show this file selected". Its argument is GVariant text: an
  // array with one URI, which holds no quote once percent-encoded.
  std::vector<std::string> showItems = {
      "gdbus", "call", "--session", "--timeout", "5",
      "--dest", "org.freedesktop.FileManager1",
      "--object-path", "/org/freedesktop/FileManager1",
      "--method", "org.freedesktop.FileManager1.ShowItems",
      "['" + FileURI(full) + "']", "",
  };
  Result<int> shown = RunProcess(showItems);
  if (shown && *shown == 0) return {};
  // No session bus, or no file manager that offers the interface.
  return StartProcess({"xdg-open", DirName(full)});
}

}  // namespace kelto::platform
