#include "net/http_transfer.h"

#include <cstring>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "net/proxy_env.h"
#include "net/transfer_error.h"
#include "net/transfer_loop.h"
#include "net/url_text.h"

namespace kelto {

namespace {

constexpr long kReadBufferBytes = 256 * 1024;
constexpr long kWriteBufferBytes = 64 * 1024;
constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 60;
constexpr long kContinueWaitMs = 1000;
constexpr long kMaxRedirects = 10;

std::string prefixFor(std::string_view method, std::string_view url) {
  return Format("%s \"%s\": ", MethodTitle(method), RedactUrl(url));
}

bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == ':') return false;
  }
  return true;
}

bool validFieldValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The CA folder libcurl was built to use beside its bundle (/etc/ssl/certs on
// Debian); empty when it has none.
std::string defaultCaFolder(CURL* easy) {
  char* path = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &path) != CURLE_OK || path == nullptr) return {};
  return path;
}

// What is asked for: the link, over HTTP/1.1 only, following redirects, with
// the caller's header fields and the body as stored.
void setRequestOptions(OptionSetter& set, const HttpRequest& request, const std::string& url, curl_slist* headers) {
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  // Bodies stay as stored: nothing asks for or decodes a content coding.
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.method == "HEAD") set(CURLOPT_NOBODY, 1L);
  if (request.freshConnection) set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_HTTPHEADER, headers);
}

// Each transfer has a cookie store of its own (nothing is shared between
// threads): the session's cookies, and what the server sets on the way.
Result<void> setCookies(OptionSetter& set, const std::vector<Cookie>& cookies, const std::string& errorPrefix) {
  for (const Cookie& cookie : cookies) {
    if (!ValidCookie(cookie)) return Errorf("%sinvalid cookie \"%s\"", errorPrefix, cookie.name);
    set(CURLOPT_COOKIELIST, CookieLine(cookie).c_str());
  }
  return {};
}

// How the connection is opened, kept alive and buffered.
void setConnectionOptions(OptionSetter& set, const HttpClientOptions& options) {
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  set(CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  set(CURLOPT_EXPECT_100_TIMEOUT_MS, kContinueWaitMs);
  set(CURLOPT_BUFFERSIZE, kReadBufferBytes);
  set(CURLOPT_UPLOAD_BUFFERSIZE, kWriteBufferBytes);
}

// The proxy the environment names for the scheme, and the hosts it bypasses.
void setProxyOptions(OptionSetter& set, const std::string& scheme) {
  ProxyEnvironment proxies = ProxyEnvironment::FromEnvironment();
  // An empty proxy switches libcurl's own environment lookup off as well.
  set(CURLOPT_PROXY, proxies.ProxyFor(scheme).c_str());
  std::string bypass = proxies.BypassList();
  set(CURLOPT_NOPROXY, bypass.c_str());
}

// Revocation checks and the trusted certificates.
void setTlsOptions(OptionSetter& set, CURL* easy, const HttpClientOptions& options) {
  // Schannel (Windows) checks revocation too, and by default fails when no
  // revocation server answers; only a certificate known to be revoked fails
  // here. Other TLS back-ends ignore the flag.
  set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (options.extraCaFile.empty()) return;
  // The extra file takes the bundle's place; the system's roots stay
  // trusted through libcurl's CA folder.
  std::string folder = defaultCaFolder(easy);
  set(CURLOPT_CAINFO, options.extraCaFile.c_str());
  if (!folder.empty()) set(CURLOPT_CAPATH, folder.c_str());
}

}  // namespace

Result<CheckedTarget> CheckRequestTarget(std::string_view method, std::string_view url) {
  std::string prefix = prefixFor(method, url);
  if (method != "GET" && method != "HEAD") return Errorf("%sunsupported method", prefix);
  CheckedTarget target;
  target.url = EscapeUrlText(url);
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return Errorf("%sout of memory", prefix);
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, target.url.c_str(), 0);
  char* scheme = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
  if (rc == CURLUE_OK) target.scheme = ToLowerAscii(scheme);
  curl_free(scheme);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) return Errorf("%s%s", prefix, curl_url_strerror(rc));
  if (target.scheme != "http" && target.scheme != "https") {
    return Errorf("%sunsupported protocol scheme \"%s\"", prefix, target.scheme);
  }
  return target;
}

Result<std::shared_ptr<HttpTransfer>> HttpTransfer::Create(const HttpRequest& request, const CancelToken& token,
                                                           const HttpClientOptions& options, TransferLoop* loop) {
  Result<CheckedTarget> target = CheckRequestTarget(request.method, request.url);
  if (!target) return target.error();

  std::shared_ptr<HttpTransfer> t(new HttpTransfer(token, loop));
  t->method_ = request.method;
  t->errorPrefix_ = prefixFor(request.method, request.url);
  t->headerTimeout_ = options.responseHeaderTimeout;
  t->tlsTimeout_ = options.tlsHandshakeTimeout;
  t->onSent_ = request.onSent;
  t->sentTimeout_ = request.sentTimeout;
  if (Result<void> headers = t->buildHeaderList(request.headers); !headers) return headers.error();

  t->easy_ = curl_easy_init();
  if (t->easy_ == nullptr) return Errorf("%sout of memory", t->errorPrefix_);
  OptionSetter set(t->easy_);
  setRequestOptions(set, request, target->url, t->headerList_);
  if (Result<void> cookies = setCookies(set, request.cookies, t->errorPrefix_); !cookies) return cookies.error();
  setConnectionOptions(set, options);
  setProxyOptions(set, target->scheme);
  setTlsOptions(set, t->easy_, options);
  t->setCallbackOptions(set);
  if (set.firstError() != CURLE_OK) return Errorf("%s%s", t->errorPrefix_, curl_easy_strerror(set.firstError()));
  t->watchTlsHandshake();
  return t;
}

Result<void> HttpTransfer::buildHeaderList(const Headers& headers) {
  for (const auto& [name, value] : headers.Entries()) {
    if (!validFieldName(name)) return Errorf("%sinvalid header field name \"%s\"", errorPrefix_, name);
    if (!validFieldValue(value)) return Errorf("%sinvalid header field value for \"%s\"", errorPrefix_, name);
    // "Name;" is libcurl's way to send a field with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headerList_ = curl_slist_append(headerList_, line.c_str());
  }
  // libcurl sends "Accept: */*" unless told otherwise; only what the caller
  // set goes out.
  if (headers.Find("Accept") == nullptr) headerList_ = curl_slist_append(headerList_, "Accept:");
  return {};
}

void HttpTransfer::setCallbackOptions(OptionSetter& set) {
  set(CURLOPT_ERRORBUFFER, errorBuffer_);
  set(CURLOPT_HEADERFUNCTION, &HttpTransfer::headerCallback);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &HttpTransfer::writeCallback);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_PRIVATE, this);
  set(CURLOPT_PREREQFUNCTION, &HttpTransfer::prereqCallback);
  set(CURLOPT_PREREQDATA, this);
}

void HttpTransfer::watchTlsHandshake() {
  // Marks the start of a TLS handshake for its own timeout. TLS back-ends
  // without this hook are bound by the connect timeout alone.
  if (curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &HttpTransfer::sslContextCallback) == CURLE_OK) {
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
  }
}

HttpTransfer::~HttpTransfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  curl_slist_free_all(headerList_);
}

// ---- Caller side.

Result<ResponseHead> HttpTransfer::WaitHead() {
  std::unique_lock<std::mutex> lock(mu_);
  bool ok = token_.WaitUntil(lock, cv_, [this] { return headReady_ || finished_; });
  if (!ok) return token_.Err();
  if (headReady_) return head_;
  if (token_.Done()) return token_.Err();
  return *error_;
}

bool HttpTransfer::BodyCutShort() const {
  std::lock_guard<std::mutex> lock(mu_);
  return finished_ && cutShort_;
}

Result<size_t> HttpTransfer::Read(char* buffer, size_t capacity) {
  if (capacity == 0) return Errorf("%sread into an empty buffer", errorPrefix_);
  std::unique_lock<std::mutex> lock(mu_);
  if (spillRead_ < spill_.size()) {
    size_t n = std::min(capacity, spill_.size() - spillRead_);
    std::memcpy(buffer, spill_.data() + spillRead_, n);
    spillRead_ += n;
    if (spillRead_ == spill_.size()) {
      spill_.clear();
      spillRead_ = 0;
    }
    return n;
  }
  if (finished_) {
    if (!error_) return size_t{0};
    return token_.Done() ? token_.Err() : *error_;
  }
  if (token_.Done()) return token_.Err();

  lent_ = buffer;
  lentCapacity_ = capacity;
  filled_ = 0;
  flushed_ = false;
  if (paused_ && !resumeQueued_) {
    resumeQueued_ = true;
    loop_->Resume(shared_from_this());
  }
  bool ok = token_.WaitUntil(lock, cv_, [this] {
    return filled_ == lentCapacity_ || (filled_ > 0 && flushed_) || finished_;
  });
  size_t n = filled_;
  lent_ = nullptr;
  lentCapacity_ = 0;
  filled_ = 0;
  flushed_ = false;
  if (!ok) return token_.Err();
  if (n > 0) return n;
  if (!error_) return size_t{0};
  return token_.Done() ? token_.Err() : *error_;
}

HttpTransfer::CloseStep HttpTransfer::BeginClose(bool allowDrain) {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_) return CloseStep::Nothing;
  // A small rest (the byte of a probe's range request, say) is cheaper to
  // read away than a new connection is to open.
  constexpr int64_t kDrainLimit = 64 * 1024;
  bool small = headReady_ && head_.contentLength >= 0 && head_.contentLength - received_ <= kDrainLimit;
  if (allowDrain && small && !token_.Done()) {
    draining_ = true;
    return CloseStep::Drain;
  }
  return CloseStep::Abort;
}

// ---- Network thread.

void HttpTransfer::Started() {
  tokenDeadline_ = token_.Deadline();
  TransferLoop* loop = loop_;
  cancelWatch_ = token_.OnCancel([loop] { loop->NoteCancel(); });
}

void HttpTransfer::Resume() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    resumeQueued_ = false;
    if (!paused_) return;
    paused_ = false;
  }
  // May run the write callback, which takes mu_ and may pause again.
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

void HttpTransfer::StartDrain(Clock::time_point now, Clock::duration limit) {
  drainDeadline_ = now + limit;
  Resume();
}

void HttpTransfer::FlushIfPending() {
  if (!pendingFlush_) return;
  pendingFlush_ = false;
  std::lock_guard<std::mutex> lock(mu_);
  if (lent_ != nullptr && filled_ > 0) {
    flushed_ = true;
    cv_.notify_all();
  }
}

std::optional<Error> HttpTransfer::CheckTimers(Clock::time_point now, bool tokenMayHaveEnded) {
  if (drainDeadline_) {
    if (now >= *drainDeadline_) return Error(errorPrefix_ + "closed while draining the body");
    return std::nullopt;
  }
  if ((tokenDeadline_ && now >= *tokenDeadline_) || (tokenMayHaveEnded && token_.Done())) return token_.Err();
  if (sentDeadline_ && now >= *sentDeadline_) return Error("操作超时");
  if (!awaitingHead_) return std::nullopt;
  // libcurl counts the bytes of every request it has written; a change means
  // the request of this hop is out, so the wait for its answer starts and
  // any TLS handshake before it is over.
  long requestSize = 0;
  curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &requestSize);
  if (requestSize != lastRequestSize_) {
    lastRequestSize_ = requestSize;
    headDeadline_ = now + headerTimeout_;
    tlsDeadline_.reset();
  }
  if (tlsDeadline_ && now >= *tlsDeadline_) return logged(TlsHandshakeTimeout(), "TLS handshake timeout");
  if (headDeadline_ && now >= *headDeadline_) {
    return logged(AnswerHeadTimeout(), "timeout awaiting response headers");
  }
  return std::nullopt;
}

std::optional<HttpTransfer::Clock::time_point> HttpTransfer::NextTimer() const {
  if (drainDeadline_) return drainDeadline_;
  std::optional<Clock::time_point> next = tokenDeadline_;
  if (sentDeadline_ && (!next || *sentDeadline_ < *next)) next = sentDeadline_;
  for (const auto& t : {headDeadline_, tlsDeadline_}) {
    if (awaitingHead_ && t && (!next || *t < *next)) next = t;
  }
  return next;
}

void HttpTransfer::Finish(CURLcode code) {
  std::optional<Error> error;
  if (code != CURLE_OK) {
    error = transportError(code);
    // The peer ended the body before its declared length.
    if (code == CURLE_PARTIAL_FILE) cutShort_ = true;
  } else if (awaitingHead_ && !parser_.complete()) {
    error = logged(NoAnswerHead(), "no answer head received");
  }
  cancelWatch_.Reset();
  std::lock_guard<std::mutex> lock(mu_);
  // A head still held back (a HEAD answer, an empty body) is the final one.
  if (!headReady_ && code == CURLE_OK && parser_.complete()) deliverHeadLocked();
  endLocked(std::move(error));
}

void HttpTransfer::Fail(Error error) {
  cancelWatch_.Reset();
  std::lock_guard<std::mutex> lock(mu_);
  endLocked(std::move(error));
}

void HttpTransfer::endLocked(std::optional<Error> error) {
  finished_ = true;
  error_ = std::move(error);
  if (easy_ != nullptr) {
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }
  cv_.notify_all();
}

Error HttpTransfer::transportError(CURLcode code) const {
  long osErrno = 0;
  long proxyStatus = 0;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno);
  curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
  const char* detail = errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(code);
  return logged(TransferFailure(code, osErrno, proxyStatus), detail);
}

Error HttpTransfer::logged(Error error, std::string_view detail) const {
  // A rest read away after the caller closed the answer concerns no one.
  bool draining;
  {
    std::lock_guard<std::mutex> lock(mu_);
    draining = draining_;
  }
  if (!draining) Logf("请求失败 %s%s", errorPrefix_, detail);
  return error;
}

size_t HttpTransfer::headerCallback(char* data, size_t size, size_t count, void* self) {
  return static_cast<HttpTransfer*>(self)->onHeaderLine(std::string_view(data, size * count));
}

size_t HttpTransfer::writeCallback(char* data, size_t size, size_t count, void* self) {
  return static_cast<HttpTransfer*>(self)->onBody(data, size * count);
}

CURLcode HttpTransfer::sslContextCallback(CURL*, void*, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  t->tlsDeadline_ = Clock::now() + t->tlsTimeout_;
  return CURLE_OK;
}

int HttpTransfer::prereqCallback(void* self, char*, char*, int, int) {
  auto* t = static_cast<HttpTransfer*>(self);
  if (!t->sentDeadline_ && t->sentTimeout_ > Clock::duration::zero()) t->sentDeadline_ = Clock::now() + t->sentTimeout_;
  if (t->onSent_) t->onSent_();
  return CURL_PREREQFUNC_OK;
}

size_t HttpTransfer::onHeaderLine(std::string_view line) {
  // Trailers of a chunked body arrive here too, after the head was handed over.
  if (!awaitingHead_) return line.size();
  if (!parser_.Feed(line)) return line.size();
  headDeadline_.reset();
  const ResponseHead& head = parser_.head();
  // Interim answers precede the real one; libcurl follows any 3xx with a
  // Location (or fails at the redirect limit). Anything else is final.
  bool interim = head.statusCode / 100 == 1;
  const std::string* location = head.headers.Find("Location");
  bool redirect = head.statusCode / 100 == 3 && location != nullptr && !location->empty();
  if (interim || redirect) return line.size();
  std::lock_guard<std::mutex> lock(mu_);
  deliverHeadLocked();
  return line.size();
}

void HttpTransfer::deliverHeadLocked() {
  awaitingHead_ = false;
  head_ = parser_.TakeHead();
  head_.contentLength = DeclaredContentLength(method_, head_.statusCode, head_.headers);
  char* url = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) head_.finalUrl = url;
  headReady_ = true;
  cv_.notify_all();
}

size_t HttpTransfer::onBody(const char* data, size_t size) {
  std::lock_guard<std::mutex> lock(mu_);
  // The first body byte means the head before it was the final one, whatever
  // it looked like.
  if (!headReady_ && parser_.complete()) deliverHeadLocked();
  if (draining_) {
    received_ += static_cast<int64_t>(size);
    return size;
  }
  if (lent_ != nullptr && spill_.empty()) {
    size_t room = lentCapacity_ - filled_;
    if (size <= room) {
      std::memcpy(lent_ + filled_, data, size);
      filled_ += size;
    } else if (filled_ == 0) {
      // A buffer smaller than libcurl's piece: keep the rest for the next Read.
      std::memcpy(lent_, data, room);
      spill_.assign(data + room, size - room);
      spillRead_ = 0;
      filled_ = room;
    } else {
      // Full enough: hand the buffer back and keep this piece for the next one.
      paused_ = true;
      flushed_ = true;
      cv_.notify_all();
      return CURL_WRITEFUNC_PAUSE;
    }
    received_ += static_cast<int64_t>(size);
    if (filled_ == lentCapacity_) {
      cv_.notify_all();
    } else {
      pendingFlush_ = true;
    }
    return size;
  }
  paused_ = true;
  return CURL_WRITEFUNC_PAUSE;
}

}  // namespace kelto
