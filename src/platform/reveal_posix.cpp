#include "platform/reveal.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/path.h"
#include "platform/process.h"

namespace kelto::platform {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string FileURI(std::string_view absolutePath) {
  std::string uri = "file://";
  for (unsigned char c : absolutePath) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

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
