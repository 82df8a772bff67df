#pragma once

// One connection of a download: fetches one byte range with one HTTP request
// and writes it straight into its place in the task's data file.

#include <cstddef>
#include <memory>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "downloader/chunk.h"
#include "downloader/limiter.h"
#include "net/http_client.h"
#include "platform/data_file.h"

namespace kelto {

inline constexpr size_t kReadBufferSize = 262144;

// Everything one worker needs, handed over by the task's run. The client,
// the connection limiter and the optional rate limiter outlive the worker;
// the data file and the range are shared with the task.
struct worker {
  HttpClient& client;
  std::string url;
  std::shared_ptr<platform::DataFile> file;
  std::shared_ptr<chunk> range;
  CancelToken token;  // the run's token
  bool supportsRange;
  RateLimiter* limiter;  // nullptr: no rate limit
  ConnLimiter& conns;
  size_t bufferSize = kReadBufferSize;
  // The file's size as the task knows it; -1 when unknown. A partial answer
  // whose Content-Range names another total belongs to another file.
  int64_t fileSize = -1;

  // Fetches the rest of the range (from range->start + range->downloaded),
  // adding every written byte count to range->downloaded. Called on the
  // worker's own thread.
  //
  // Nothing is written past range->end: an answer that runs over fails with
  // "分片数据不完整" reporting the last byte the answer declares (or the first
  // byte seen past the end when it declares no length). A 206 answer whose
  // Content-Range names a total other than fileSize fails before anything is
  // written. A 200 answer to
  // "bytes=N-" carries the file from byte 0, so the range starts over: its
  // counter goes back to 0 and the body is written from the range's start.
  Result<void> run();
};

}  // namespace kelto
