#pragma once

// For tests of code that starts other programs: while the object lives, PATH
// holds only stand-ins, shell scripts that record their arguments (one a
// line) and exit with the status they were given. POSIX only.

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace kelto::testing {

class StandInPrograms {
 public:
  StandInPrograms() {
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    setenv("PATH", bin_.path().c_str(), 1);
  }
  ~StandInPrograms() { setenv("PATH", savedPath_.c_str(), 1); }
  StandInPrograms(const StandInPrograms&) = delete;
  StandInPrograms& operator=(const StandInPrograms&) = delete;

  // A program `name` on PATH that exits with `status`.
  void Add(const std::string& name, int status) {
    bin_.write(name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + bin_.file(name + ".args") + "'\nexit " +
                         std::to_string(status) + "\n");
    chmod(bin_.file(name).c_str(), 0755);
  }
  // What the last run of `name` got, one argument a line; "" when it never ran.
  std::string ArgsOf(const std::string& name) const { return bin_.read(name + ".args"); }

 private:
  TempDir bin_;
  std::string savedPath_;
};

}  // namespace kelto::testing
