// The installer's entry: installs silently from the command line, or opens the
// installer window. Exit status 0 on success, 1 when a silent install failed,
// 2 for a malformed command line.

#include <cstdio>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/utf8.h"
#include "installer/command_line.h"
#include "installer/install.h"
#include "installer/installer_window.h"

int main(int argc, char** argv) {
  using namespace kelto;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ParsedCommandLine parsed = parseCommandLine(args, argc > 0 ? BaseName(argv[0]) : "installer");
  if (parsed.outcome != ParsedCommandLine::Outcome::Run) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exitStatus();
  }

  std::string folder(TrimUnicodeSpace(parsed.options.dir));
  if (folder.empty()) folder = defaultInstallDir();

  if (!parsed.options.silent) return runGUI(folder);

  Result<void> installed = install(folder, !parsed.options.noDesktop);
  if (!installed.ok()) {
    std::fprintf(stderr, "%s\n", installed.error().message().c_str());
    return 1;
  }
  return 0;
}
