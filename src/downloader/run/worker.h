#pragma once

// One request of one connection: fetches the rest of one byte range with one
// HTTP request and writes it straight into its place in the task's data file.
// What happens next (another piece, a retry, giving up) is the run's decision;
// the request only says how it ended.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "downloader/plan/chunk.h"
#include "downloader/plan/fetch_result.h"
#include "downloader/plan/limiter.h"
#include "downloader/plan/speed_limiter.h"
#include "net/http_client.h"
#include "platform/data_file.h"

namespace kelto {

struct FileVersion;
class FileSources;

inline constexpr size_t kReadBufferSize = 262144;

// Everything one request needs, handed over by the task's run. The client,
// the connection limiter and the optional rate limiter outlive it; the data
// file and the range are shared with the task.
struct worker {
  HttpClient& client;
  std::string url;
  // The task's headers and cookies; nullptr: none. Outlives the request.
  const RequestSession* session = nullptr;
  std::shared_ptr<platform::DataFile> file;
  std::shared_ptr<chunk> range;
  CancelToken token;  // ends this request
  bool supportsRange;
  RateLimiter* limiter;  // nullptr: no rate limit
  ConnLimiter& conns;
  size_t bufferSize = kReadBufferSize;
  // The file's size as the task knows it; -1 when unknown. An answer that
  // names another total is of another version of the file.
  int64_t fileSize = -1;
  // The strong validators of the version the task holds bytes of (see
  // FileVersion); sent as If-Range with every ranged request, and an answer
  // naming others is of another version. Empty: none known.
  std::string etag = {};
  std::string lastModified = {};
  bool lastModifiedStrong = false;  // the date may go in If-Range
  // The read buffer of bufferSize bytes, kept by the connection from one
  // request to the next; nullptr: the request allocates its own.
  char* buffer = nullptr;
  // Send the request on a new connection, not one from the pool.
  bool freshConnection = false;
  // Called once the request holds its permit and goes out on a ready
  // connection (on the client's network thread, while the request waits for
  // its answer); may be empty.
  std::function<void()> onTheWire = nullptr;
  // The download's part of the engine's speed limit; nullptr: none. Bytes
  // are granted before they are read from the network.
  SpeedLimiter::Share* speed = nullptr;
  // Called on the connection's thread before it waits for the speed limit's
  // grant (true) and once it has it (false); may be empty.
  std::function<void(bool waiting)> onLimitWait = nullptr;
  // Where the run's ranges come from and which validators are this file's;
  // when given, it replaces `url`, `etag` and `lastModified`: the request goes
  // to its location, a location that stopped serving is replaced by where the
  // link leads now, and an answer with other validators of the same size is
  // judged by its bytes. nullptr: `url` and the validators above.
  FileSources* sources = nullptr;

  // Fetches the range from range->start + range->downloaded to its end,
  // adding every written byte count to range->downloaded, while holding one
  // of `conns`' permits. Called on the connection's own thread.
  //
  // The range's end may move down meanwhile (a split): nothing past the
  // current end is written, and the request ends there. A 206 answer for
  // other bytes is refused, and one of another version (another total or
  // validators) ends Changed, before anything is written. A 200 answer to
  // "bytes=N-" carries the file from byte 0, so the range starts over from
  // its start (a file of unknown size is cut there first, so that no old
  // bytes stay behind).
  FetchResult run();

 private:
  // The bytes the request asks for, from where the range stands.
  struct Asked {
    int64_t offset = 0;      // the first byte wanted
    int64_t end = -1;        // the range's end when asked; -1: open-ended
    bool bounded = false;    // end >= 0
    bool strict = false;     // sent as "bytes=offset-end": the answer must match it
    bool openRange = false;  // sent as "bytes=offset-", to a server that may ignore ranges
  };
  // The buffer the body is read into: the connection's, or the request's own.
  struct ReadBuffer {
    std::unique_ptr<char[]> own;
    char* data = nullptr;
    size_t capacity = 0;
  };

  Asked whatToAsk() const;
  // GET with Range (when asked for part of the file) and If-Range (`ifRange`,
  // unless empty).
  Result<HttpRequest> newRequest(const std::string& at, const Asked& asked, const std::string& ifRange) const;
  // With sources: whether the answer from `at` is of this file, after a
  // relocation or a check of its bytes if need be. Sets `resend` when the
  // request is better sent again (the location moved; a node of the same
  // file answered 200 to an If-Range naming another node's version; `pause`
  // first: the answer could not be judged yet); the result returned is the
  // request's end when it cannot be sent again.
  std::optional<FetchResult> judgeSource(const ResponseHead& head, const std::string& at, const Asked& asked,
                                         const FileVersion& known, bool conditional, bool& resend, bool& pause);
  // How the request ends when its answer's bytes may not be written here:
  // another version, a status the range cannot use, or other bytes. Nothing
  // when they may.
  // `known`: nullptr when the version was judged already.
  static std::optional<FetchResult> refuseAnswer(const ResponseHead& head, const Asked& asked,
                                                 const FileVersion* known);
  // Writes the accepted answer's body into the range.
  FetchResult receive(HttpResponse& response, const Asked& asked, double answerSeconds);
  // The range forgets what it held, to be fetched again from its start.
  Result<void> startRangeOver();
  ReadBuffer readBuffer() const;
  // Reads and drops `count` bytes of the body; false when it ends first.
  Result<bool> skipBytes(HttpResponse& response, const ReadBuffer& buf, int64_t count);
  // Reads the body and writes it from `offset` until it or the range ends.
  FetchResult writeBody(HttpResponse& response, const ReadBuffer& buf, bool bounded, int64_t offset,
                        double answerSeconds);
  // Writes at `offset` what of `n` bytes the range still lets this request
  // write, and moves `offset` past them; returns how many that was.
  Result<int64_t> writeClaimed(const char* data, size_t n, int64_t& offset);
  // The request's end once the body has ended at `offset`: cut short when a
  // bounded range is not written to its end.
  FetchResult bodyEnded(bool bounded, int64_t offset, double answerSeconds) const;
  // One read of the answer's body, of at most as many bytes as the speed
  // limit grants.
  Result<size_t> read(HttpResponse& response, char* buffer, size_t capacity);
};

}  // namespace kelto
