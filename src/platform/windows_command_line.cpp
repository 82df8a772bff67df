#include "platform/windows_command_line.h"

namespace kelto::platform {

std::string QuoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n backslashes give n; one more escapes the quote itself.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Doubled so that the closing quote is not read as escaped.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      // A Windows file name holds no double quote, so plain quotes suffice.
      bool blank = argv[0].empty() || argv[0].find_first_of(" \t") != std::string::npos;
      line += blank ? "\"" + argv[0] + "\"" : argv[0];
    } else {
      line += ' ';
      line += QuoteWindowsArgument(argv[i]);
    }
  }
  return line;
}

}  // namespace kelto::platform
