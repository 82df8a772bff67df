#pragma once

// The command line of kelto-get:
//   kelto-get [-c CONNECTIONS] [-d FOLDER] [--cacert FILE] [-i FILE] [-v] URL...

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelto {

struct CliArgs {
  int connections = 16;
  std::string folder = ".";
  std::string caFile;  // one more CA to trust, as curl's --cacert
  std::vector<std::string> urls;
  std::vector<std::string> inputFiles;  // -i: files of links, "-" for standard input
  bool help = false;
  bool verbose = false;  // how each download went, at the end
  bool version = false;
};

extern const char kCliUsage[];

// Reads argv[1..]. Options may come in any order before, between or after the
// links; "--" ends the options. Fails on an unknown option, a missing or bad
// value, or no link and no file of links (unless -h or --version was given).
Result<CliArgs> ParseCliArgs(const std::vector<std::string>& args);

// The links of a file given with -i: one a line; blank lines and lines that
// start with "#" are skipped, blanks around a link dropped (CR LF line ends
// and a UTF-8 byte order mark too).
std::vector<std::string> ParseLinkList(std::string_view text);

}  // namespace kelto
