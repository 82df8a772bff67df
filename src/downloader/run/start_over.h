#pragma once

// Starting a download over from byte 0 within its run: when the file on the
// server was replaced, when the server turns out to ignore ranges, and when
// the bytes held failed their check. Each returns the error the task fails
// with, if any, and refreshes `spec`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/digest_algorithm.h"
#include "base/error.h"
#include "downloader/plan/chunk.h"
#include "downloader/plan/segment_scheduler.h"
#include "downloader/run/probe.h"
#include "downloader/run/run_context.h"
#include "downloader/task/task.h"
#include "platform/data_file.h"

namespace kelto {

// What a run downloads: its task's fields, copied under the task's mutex when
// the run enters the download phase and again whenever it starts over.
struct RunSpec {
  std::string filePath, url;
  RequestSession session;  // on every request
  int64_t fileSize = 0;
  bool supportsRange = false;
  int connections = 1;
  std::shared_ptr<RangePlan> plan;
  std::string etag, lastModified;
  bool lastModifiedStrong = false;
  std::string location;  // where ranges are asked for first; empty: the link
  ScheduleStats stats;  // the task's counts before this transfer
  DigestAlgorithm hashAlgorithm = DigestAlgorithm::MD5;  // of the expected digest
};
RunSpec runSpecLocked(const Task& task);

// The task's download as it is, without ranges: for a server that ignores
// them. Takes the task's mutex.
probeResult sameVersionWithoutRanges(Task& task);

// The server answered with another version (`reason` says how): probes
// again, and starts over on the version the probe names. A probe that still
// names the version held means the server contradicts itself.
std::optional<Error> startOverOnNewVersion(const RunContext& ctx, const std::shared_ptr<Task>& task, uint64_t run,
                                           RunSpec& spec, platform::DataFile& file, const Error& reason,
                                           const CancelToken& token);
// The held bytes are suspect: probes again and starts over on what it finds.
std::optional<Error> startOverOnServersVersion(const RunContext& ctx, const std::shared_ptr<Task>& task,
                                               uint64_t run, RunSpec& spec, platform::DataFile& file,
                                               const CancelToken& token);
// Makes the task download `fresh` from byte 0 into the same file: a new plan,
// a sidecar that claims nothing, the file's old bytes gone.
std::optional<Error> startOver(const std::shared_ptr<Task>& task, uint64_t run, RunSpec& spec,
                               platform::DataFile& file, const probeResult& fresh);

}  // namespace kelto
