#pragma once

// The program's command line as UTF-8 text. On Windows main()'s argv is in
// the ANSI code page, which cannot hold every file name; the wide command
// line is read instead.

#include <string>
#include <vector>

namespace kelto::platform {

// Every argument, the program's own name first.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace kelto::platform
