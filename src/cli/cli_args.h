#pragma once

// The command line of kelto-get:
//   kelto-get [-c CONNECTIONS] [-d FOLDER] [--cacert FILE] [-v] URL...

#include <string>
#include <vector>

#include "base/error.h"

namespace kelto {

struct CliArgs {
  int connections = 16;
  std::string folder = ".";
  std::string caFile;  // one more CA to trust, as curl's --cacert
  std::vector<std::string> urls;
  bool help = false;
  bool verbose = false;  // how each download went, at the end
};

extern const char kCliUsage[];

// Reads argv[1..]. Options may come in any order before, between or after the
// links; "--" ends the options. Fails on an unknown option, a missing or bad
// value, or no link at all (unless -h was given).
Result<CliArgs> ParseCliArgs(const std::vector<std::string>& args);

}  // namespace kelto
