#pragma once

// The installer's command line: "-silent", "-dir X" (or "-dir=X") and
// "-no-desktop", each behind one or two dashes. Parsing stops at the first
// argument that is not an option or after a lone "--".

#include <string>
#include <string_view>
#include <vector>

namespace kelto {

struct InstallerOptions {
  bool silent = false;
  std::string dir;
  bool noDesktop = false;
};

struct ParsedCommandLine {
  enum class Outcome { Run, Help, Invalid };
  Outcome outcome = Outcome::Run;
  InstallerOptions options;  // meaningful for Run
  // For Help and Invalid: the text for standard error (the complaint, if any,
  // then the usage listing).
  std::string message;
  // The exit status for Help (0) and Invalid (2).
  int exitStatus() const { return outcome == Outcome::Invalid ? 2 : 0; }
};

// `args` are the arguments after the program's name; `program` is the name
// the usage listing starts with.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, std::string_view program);

// The usage listing: the program's name, then each option in alphabetical
// order with its help text.
std::string usageText(std::string_view program);

}  // namespace kelto
