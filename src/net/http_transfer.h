#pragma once

// One request in flight: its libcurl easy handle and callbacks, run on the
// network thread, and the hand-off of its head and body to the caller.
//
// Body bytes go straight from libcurl's write callback into the buffer the
// caller lent with Read. While no buffer is lent, or the lent one is full,
// the callback pauses the transfer (CURL_WRITEFUNC_PAUSE) and libcurl keeps
// the bytes; the next Read asks the network thread to lift the pause, and
// libcurl hands the same bytes over again. The network thread never blocks.
//
// Locking: mu_ guards the fields marked "shared". The caller may take the
// loop's command lock while holding mu_, never the other way round.

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "net/head_parser.h"
#include "net/http_client.h"

namespace kelto {

class TransferLoop;

// Sets options on one easy handle and keeps the first failure, so that a
// transfer's setup reads as a list.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* easy) : easy_(easy) {}
  template <typename T>
  void operator()(CURLoption option, T value) {
    CURLcode rc = curl_easy_setopt(easy_, option, value);
    if (rc != CURLE_OK && first_ == CURLE_OK) first_ = rc;
  }
  CURLcode firstError() const { return first_; }

 private:
  CURL* easy_;
  CURLcode first_ = CURLE_OK;
};

// The link made ready for libcurl: blanks and 8-bit bytes escaped, scheme
// checked. Fails with the parse error for a link that is no http(s) URL.
struct CheckedTarget {
  std::string url;     // escaped link handed to libcurl
  std::string scheme;  // "http" or "https"
};
Result<CheckedTarget> CheckRequestTarget(std::string_view method, std::string_view url);

class HttpTransfer : public std::enable_shared_from_this<HttpTransfer> {
 public:
  using Clock = std::chrono::steady_clock;

  // Caller's thread: checks the request and prepares the easy handle. `loop`
  // must outlive the transfer's use.
  static Result<std::shared_ptr<HttpTransfer>> Create(const HttpRequest& request, const CancelToken& token,
                                                       const HttpClientOptions& options, TransferLoop* loop);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // ---- Caller side: one thread at a time.

  // Waits for the head of the final answer or the end of the transfer.
  Result<ResponseHead> WaitHead();
  // See HttpResponse::Read.
  Result<size_t> Read(char* buffer, size_t capacity);
  // True once the transfer has ended because the peer closed the connection
  // before the body's declared length.
  bool BodyCutShort() const;
  // What closing asks of the network thread: nothing (already over), to read
  // a small rest of the body away so the connection can be reused, or to
  // end the transfer now.
  enum class CloseStep { Nothing, Drain, Abort };
  CloseStep BeginClose(bool allowDrain);
  const std::string& errorPrefix() const { return errorPrefix_; }

  // ---- Network thread only.

  CURL* easy() const { return easy_; }
  // The handle was added to the multi; watches the token from now on.
  void Started();
  // Lifts a pause asked for by Read; libcurl may call the write callback
  // before this returns.
  void Resume();
  // Reads the rest of the body away, for at most `limit`.
  void StartDrain(Clock::time_point now, Clock::duration limit);
  // Wakes a Read whose buffer got bytes during the last round.
  void FlushIfPending();
  // The error that ends the transfer now (token ended, a timeout), if any.
  // `tokenMayHaveEnded`: a Cancel() was seen since the last check.
  std::optional<Error> CheckTimers(Clock::time_point now, bool tokenMayHaveEnded);
  // Earliest moment CheckTimers may have something to say.
  std::optional<Clock::time_point> NextTimer() const;
  // The transfer was removed from the multi: records the outcome, wakes the
  // caller and frees the easy handle.
  void Finish(CURLcode code);
  void Fail(Error error);

 private:
  HttpTransfer(const CancelToken& token, TransferLoop* loop) : token_(token), loop_(loop) {}

  static size_t headerCallback(char* data, size_t size, size_t count, void* self);
  static size_t writeCallback(char* data, size_t size, size_t count, void* self);
  static CURLcode sslContextCallback(CURL* easy, void* sslContext, void* self);
  static int prereqCallback(void* self, char* remoteIp, char* localIp, int remotePort, int localPort);

  // Create's steps: the caller's header fields as libcurl's list, where
  // libcurl reports to this transfer (callbacks, error text), and the hook
  // that times a TLS handshake.
  Result<void> buildHeaderList(const Headers& headers);
  void setCallbackOptions(OptionSetter& set);
  void watchTlsHandshake();

  size_t onHeaderLine(std::string_view line);
  size_t onBody(const char* data, size_t size);
  void deliverHeadLocked();
  void endLocked(std::optional<Error> error);
  // The user's text for a failure of libcurl; its own wording goes to the log.
  Error transportError(CURLcode code) const;
  // Logs the method, the link and `detail` (what the client or libcurl said),
  // and returns `error`.
  Error logged(Error error, std::string_view detail) const;

  // Fixed before submission.
  CancelToken token_;
  TransferLoop* loop_;
  std::string method_;
  std::string errorPrefix_;  // `Get "http://host/x": `, for the log and request checks
  Clock::duration headerTimeout_{};
  Clock::duration tlsTimeout_{};
  std::function<void()> onSent_;
  Clock::duration sentTimeout_{};  // 0: none
  CURL* easy_ = nullptr;  // freed by Finish/Fail on the network thread, else by the destructor
  curl_slist* headerList_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  // Network thread only.
  HeadParser parser_;
  bool awaitingHead_ = true;
  bool pendingFlush_ = false;
  long lastRequestSize_ = 0;
  std::optional<Clock::time_point> tokenDeadline_;
  std::optional<Clock::time_point> headDeadline_;
  std::optional<Clock::time_point> tlsDeadline_;
  std::optional<Clock::time_point> drainDeadline_;
  std::optional<Clock::time_point> sentDeadline_;  // sentTimeout_ from the first send
  CancelToken::Callback cancelWatch_;

  // Shared.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool headReady_ = false;
  ResponseHead head_;
  bool finished_ = false;
  bool cutShort_ = false;  // ended by CURLE_PARTIAL_FILE
  std::optional<Error> error_;
  char* lent_ = nullptr;  // caller's buffer while a Read waits
  size_t lentCapacity_ = 0;
  size_t filled_ = 0;
  bool flushed_ = false;  // the lent buffer holds bytes and the round is over
  std::string spill_;     // bytes taken from libcurl that did not fit a small buffer
  size_t spillRead_ = 0;
  bool paused_ = false;
  bool resumeQueued_ = false;
  bool draining_ = false;
  int64_t received_ = 0;  // body bytes taken from libcurl
};

}  // namespace kelto
