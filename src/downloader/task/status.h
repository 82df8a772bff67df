#pragma once

// The states of a download task. The numbers are fixed: the window switches on
// them.

#include <string>

namespace kelto {

enum Status : int {
  StatusPending = 0,      // registered and idle
  StatusProbing = 1,      // a probe thread asks the server about the file
  StatusQueued = 2,       // started, waiting for a download slot
  StatusDownloading = 3,  // holds a slot; workers transfer data
  StatusPaused = 4,
  StatusVerifying = 5,    // all bytes received; size and MD5 are checked
  StatusCompleted = 6,    // final
  StatusFailed = 7,
  StatusCanceled = 8,     // final; files deleted, no longer registered
};

// The state's display word; "未知" for a value outside the enumeration.
std::string String(Status status);

}  // namespace kelto
