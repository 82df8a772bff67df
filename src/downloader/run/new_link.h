#pragma once

// Whether a new link the user gives an unfinished download serves the file
// whose bytes the download holds: a signed link that expired, a mirror that
// went away. Its size and advertised digest must agree; then its validators
// when they name the same version, else a few held blocks compared with its
// bytes (content_check.h). Nothing held is touched either way.

#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "downloader/plan/chunk.h"
#include "downloader/run/file_version.h"
#include "downloader/task/task.h"
#include "net/expected_digest.h"
#include "net/http_client.h"
#include "net/session.h"

namespace kelto {

// What the download holds.
struct HeldFile {
  FileVersion version;      // of the bytes held
  ExpectedDigest advertised;  // the digest the old link advertised; empty if none
  std::string dataPath;     // empty while no file was chosen
  std::shared_ptr<RangePlan> plan;  // the ranges and how much of each is held
};

// What `task` holds; call under its mutex.
HeldFile heldFileLocked(const Task& task);

// What the new link serves when it is the same file.
struct NewLinkFile {
  FileVersion version;       // its validators: the held bytes' from now on
  std::string location;      // where it led, after its redirects
  ExpectedDigest advertised;  // its digest, if it advertises one
};

// Probes `link` and compares it with `held`. An error says why it is not the
// same file, or could not be told to be ("新链接…"), for the user.
Result<NewLinkFile> checkNewLink(HttpClient& client, const std::string& link, const RequestSession& session,
                                 const HeldFile& held, const CancelToken& token);

// Makes `link` the task's, serving `file`: its validators become the held
// bytes' and its location where ranges go; a failed task comes back paused.
// Call under the task's mutex, with no probe or run busy with the task.
void adoptNewLinkLocked(Task& task, const std::string& link, const NewLinkFile& file);

}  // namespace kelto
