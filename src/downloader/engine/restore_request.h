#pragma once

// What a list of downloads kept of one download across a restart, handed to
// Engine::Restore to register it again.
//
// Units as in TaskSnapshot: bytes (-1 for an undetermined size), nanoseconds,
// bytes per second.

#include <cstdint>
#include <string>

#include "downloader/task/status.h"
#include "net/expected_digest.h"
#include "net/session.h"

namespace kelto {

struct RestoreRequest {
  std::string url;
  RequestSession session;  // headers and cookies of every request
  std::string saveDir;   // where a new probe saves the file
  std::string fileName;  // display name
  std::string filePath;  // the data file; empty when none was chosen yet
  int connections = 1;
  int64_t fileSize = -1;
  // StatusCompleted and StatusFailed come back as they were, StatusPending
  // without a data file; every other status comes back paused.
  kelto::Status status = StatusPaused;
  std::string error;  // of a failed download
  // The bytes a failed download holds failed their check: a start begins
  // again from byte 0.
  bool startOver = false;
  // The digest computed locally, and the one the file was checked against
  // (empty when it was not checked) with the header it came from (empty
  // when the user gave it).
  FileDigest digest;
  ExpectedDigest expected;
  int64_t duration = 0;   // active download time so far
  double lastSpeed = 0;   // measured while it last ran; 0 when not known
};

}  // namespace kelto
