#include "platform/shortcut.h"

namespace kelto::platform {
namespace {

// Escapes of the desktop entry format for string values: a backslash and the
// control characters that would end or bend the line, and a leading blank.
std::string escapeValue(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of an Exec line: always double-quoted, with the characters that
// are special inside the quotes escaped, and "%" doubled so that it is not
// read as a field code. The value escapes of the format apply on top.
std::string execArgument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return escapeValue(quoted);
}

}  // namespace

std::string DesktopEntryText(std::string_view name, const Shortcut& shortcut) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + escapeValue(name) + "\n";
  text += "Comment=" + escapeValue(shortcut.description) + "\n";
  text += "Exec=" + execArgument(shortcut.target) + (shortcut.passesLinks ? " %U" : "") + "\n";
  text += "Path=" + escapeValue(shortcut.workingDir) + "\n";
  text += "Icon=" + escapeValue(shortcut.icon) + "\n";
  text += "Terminal=false\n";
  if (!shortcut.windowClass.empty()) text += "StartupWMClass=" + escapeValue(shortcut.windowClass) + "\n";
  return text;
}

}  // namespace kelto::platform
