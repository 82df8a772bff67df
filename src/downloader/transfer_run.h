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
#include "downloader/chunk.h"
#include "downloader/limiter.h"
#include "downloader/retry_options.h"
#include "downloader/segment_scheduler.h"
#include "net/http_client.h"
#include "platform/data_file.h"

namespace kelto {

struct TransferSetup {
  HttpClient& client;
  std::string url;
  std::shared_ptr<platform::DataFile> file;
  std::shared_ptr<RangePlan> plan;
  bool supportsRange = false;
  int64_t fileSize = -1;  // -1 when unknown
  int connections = 1;
  int64_t perConnLimit = 0;  // bytes per second per connection; 0: none
  ConnLimiter& conns;
  RetryOptions retry;
  // Called on a connection's thread, with no lock held, whenever the run's
  // counts of retries, splits or retired connections change.
  std::function<void(const ScheduleStats&)> onStats;
};

// Runs the connections on the calling thread's behalf until every range is
// written, `token` ends, or the task must fail; returns only after every
// connection thread has ended. The error is the one the task fails with;
// none when the transfer is complete or `token` ended.
std::optional<Error> runTransfer(const TransferSetup& setup, const CancelToken& token);

}  // namespace kelto
