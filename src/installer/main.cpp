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
#include "platform/arguments.h"

int main(int argc, char** argv) {
  using namespace kelto;
  std::vector<std::string> all = platform::CommandLineArguments(argc, argv);
  std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
  ParsedCommandLine parsed = parseCommandLine(args, all.empty() ? "installer" : BaseName(all[0]));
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
