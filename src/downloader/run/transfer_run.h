#pragma once

// The transfer phase of one run: the task's connections, each a thread that
// asks the scheduler what to fetch, fetches it with one request and reports
// how the request ended, and the supervision that measures their rates and
// ends requests that have stalled.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "downloader/plan/chunk.h"
#include "downloader/plan/host_holds.h"
#include "downloader/plan/limiter.h"
#include "downloader/plan/retry_options.h"
#include "downloader/plan/segment_scheduler.h"
#include "downloader/plan/speed_limiter.h"
#include "net/http_client.h"
#include "platform/data_file.h"

namespace kelto {

struct TransferSetup {
  HttpClient& client;
  std::string url;
  RequestSession session = {};  // on every request
  // Where the link led when it was resolved; ranges are asked for there.
  // Empty: the link.
  std::string location = {};
  std::shared_ptr<platform::DataFile> file;
  std::shared_ptr<RangePlan> plan;
  bool supportsRange = false;
  int64_t fileSize = -1;  // -1 when unknown
  // Validators of the version the task holds bytes of; empty: none known.
  std::string etag = {};
  std::string lastModified = {};
  bool lastModifiedStrong = false;
  int connections = 1;
  int64_t perConnLimit = 0;  // bytes per second per connection; 0: none
  // The download's part of the engine's speed limit; nullptr: none.
  SpeedLimiter::Share* speed = nullptr;
  ConnLimiter& conns;
  RetryOptions retry;
  // Called on a connection's thread, with no lock held, whenever the run's
  // counts of retries, splits or retired connections change.
  std::function<void(const ScheduleStats&)> onStats = nullptr;
  // Called like onStats whenever the cause of the last retried request
  // changes: its words while no byte has come since, else empty.
  std::function<void(const std::string&)> onRetryCause = nullptr;
  // The engine's Retry-After holds: a server's answer asking to wait holds
  // every connection to it, of this task and of others. nullptr: none.
  HostHolds* holds = nullptr;
};

// How a transfer ended.
struct TransferOutcome {
  enum class Kind {
    Ended,         // every range is written, or the token ended
    Failed,        // the task fails with `error`
    NewVersion,    // the file on the server was replaced (`error` says how)
    WholeAnswers,  // the server answers ranges with the whole file (`error`)
  };
  Kind kind = Kind::Ended;
  std::optional<Error> error;
};

// Runs the connections on the calling thread's behalf until every range is
// written, `token` ends, the task must fail, or the download must start over
// (NewVersion, WholeAnswers); returns only after every connection thread has
// ended.
TransferOutcome runTransfer(const TransferSetup& setup, const CancelToken& token);

}  // namespace kelto
