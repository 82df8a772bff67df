#include "platform/message_box.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/process.h"

namespace kelto::platform {
namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// Whether the locale the environment selects for character types reads UTF-8.
bool utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string lower = ToLowerAscii(value);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

// zenity's answer: 0 Yes/OK, 1 No or closed. Anything else (zenity missing, no
// usable display) gives no answer and the terminal is asked instead.
int zenityBox(std::string_view text, std::string_view caption, bool question) {
  // Title and text travel inside their own arguments, never through a shell;
  // --no-markup keeps "<" and "&" of a path from being read as markup.
  std::vector<std::string> argv = {"zenity", question ? "--question" : "--info", "--no-markup",
                                   "--title=" + std::string(caption), "--text=" + std::string(text)};
  // GTK reads arguments in the locale's encoding and rejects our UTF-8 texts
  // under the C locale, so zenity is given a UTF-8 one where needed.
  if (!utf8Locale()) argv.insert(argv.begin(), {"env", "LC_ALL=C.UTF-8"});
  Result<int> status = RunProcess(argv);
  if (!status.ok()) return -1;
  return *status;
}

void writeAll(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

int terminalBox(std::string_view text, std::string_view caption, bool question) {
  writeAll(caption);
  writeAll("\n");
  writeAll(text);
  writeAll("\n");
  if (!question) return kIdOk;
  if (!::isatty(STDIN_FILENO)) return kIdNo;
  writeAll("[y/N] ");
  std::fflush(stderr);
  std::string line;
  for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';) line += static_cast<char>(c);
  return IsYesAnswer(line) ? kIdYes : kIdNo;
}

}  // namespace

int ShowMessageBox(std::string_view text, std::string_view caption, uint32_t flags) {
  bool question = (flags & 0xF) == kMbYesNo;
  if (hasDisplay()) {
    int status = zenityBox(text, caption, question);
    if (status == 0) return question ? kIdYes : kIdOk;
    if (status == 1) return question ? kIdNo : kIdOk;
  }
  return terminalBox(text, caption, question);
}

}  // namespace kelto::platform
