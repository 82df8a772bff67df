#pragma once

// What the campaign holds against each run of kelto-get: a download reported
// complete has exactly the bytes of one version of the file and nothing of
// it is left unfinished; a failure says what failed; whatever a run leaves
// behind claims only bytes that are on disk; nothing outside the save folder
// changes; no sanitizer speaks up.
//
// Each check returns "" when it holds, else what went wrong.

#include <string>
#include <vector>

#include "scenario.h"

namespace kelto::campaign {

// What one run of kelto-get left: its exit status and its output.
struct RunOutput {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out, err;
};

// A report of AddressSanitizer, UndefinedBehaviorSanitizer or ThreadSanitizer
// in the output.
std::string CheckNoSanitizerReport(const RunOutput& run);

// Exit 0: the log names the finished file ("下载完成 PATH（"), which lies in
// `saveDir`, holds exactly one version's bytes, and has no sidecar or marker
// left beside it.
std::string CheckCompleted(const RunOutput& run, const std::string& saveDir, const std::vector<FileVersion>& versions);

// Exit 1: the failure is named with its reason ("下载失败：NAME：REASON").
std::string CheckFailedClearly(const RunOutput& run);

// Every sidecar in `saveDir` can be read and claims only bytes that its data
// file holds, each as some version of the file has it at that place.
std::string CheckSidecars(const std::string& saveDir, const std::vector<FileVersion>& versions);

}  // namespace kelto::campaign
