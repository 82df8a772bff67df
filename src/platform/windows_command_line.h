#pragma once

// Building a Windows command line. A Windows program receives one text, not an
// argument vector; the C runtime splits it again by the rules implemented
// here (the ones CommandLineToArgvW follows), so each argument arrives as it
// was given. Pure text functions, usable and tested on every platform.

#include <string>
#include <string_view>
#include <vector>

namespace kelto::platform {

// One argument quoted so that the C runtime reads it back unchanged: left as
// it is when it is not empty and holds no blank, tab, line break or double
// quote; otherwise enclosed in double quotes, with each quote escaped by a
// backslash and the backslashes that precede a quote (or the closing quote)
// doubled.
std::string QuoteWindowsArgument(std::string_view arg);

// The whole command line: the program name (enclosed in double quotes when it
// holds a blank or a tab; the runtime reads the first word without backslash
// escapes) followed by each quoted argument, separated by single blanks.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

}  // namespace kelto::platform
