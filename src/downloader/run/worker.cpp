#include "downloader/run/worker.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "downloader/run/file_sources.h"
#include "downloader/run/file_version.h"
#include "downloader/run/probe.h"
#include "net/content_range.h"
#include "net/retry_after.h"
#include "platform/user_agent.h"

namespace kelto {

namespace {

using Outcome = FetchResult::Outcome;

// Times one request is sent again at once (see worker::judgeSource).
constexpr int kMaxResends = 4;

// Answers that say "not now" rather than "never".
bool retryableStatus(int code) { return code == 408 || code == 429 || (code >= 500 && code <= 599); }

FetchResult ended(Outcome outcome, std::optional<Error> error) {
  FetchResult result;
  result.outcome = outcome;
  result.error = std::move(error);
  return result;
}

FetchResult stopped(const CancelToken& token) { return ended(Outcome::Stopped, token.Err()); }

FetchResult permanent(Error error) { return ended(Outcome::Permanent, std::move(error)); }

// The worker's onTheWire as the request's network-thread hook.
struct SentHook {
  std::mutex mu;  // guards onSent
  std::function<void()> onSent;
};

// The file's total an answer names: a part's Content-Range, a whole answer's
// length; -1 when it names none.
int64_t answeredTotal(const ResponseHead& head) {
  return head.statusCode == 206 ? parseContentRange(head.headers.Get("Content-Range")).total : head.contentLength;
}

// A failure of the transfer itself: the token's end once it has ended, since
// a cancel usually shows up as a broken transfer.
FetchResult transferFailure(const CancelToken& token, Error error, bool beforeAnswer) {
  if (token.Done()) return stopped(token);
  FetchResult result = ended(Outcome::Transient, std::move(error));
  result.refused = beforeAnswer;
  result.broken = true;
  return result;
}

// The outcome of an answer whose status is not one the range can use.
FetchResult statusFailure(const ResponseHead& head, Error error) {
  if (!retryableStatus(head.statusCode)) return permanent(std::move(error));
  FetchResult result = ended(Outcome::Transient, std::move(error));
  result.refused = head.statusCode == 503 || head.statusCode == 429;
  if (const std::string* wait = head.headers.Find("Retry-After")) {
    result.retryAfter = RetryAfterDelay(*wait, std::chrono::system_clock::now());
  }
  return result;
}

// A request that wrote all it could; its answer came after `answerSeconds`.
FetchResult complete(double answerSeconds) {
  FetchResult result;
  result.answerSeconds = answerSeconds;
  return result;
}

// The outcome of an answer to "bytes=offset-end" whose bytes may not be
// written; nothing when they may.
std::optional<FetchResult> refuseForRange(const ResponseHead& head, int64_t offset, int64_t end) {
  // A whole answer is the file from its first byte: usable only by a range
  // that starts there. Elsewhere it means that the server ignores ranges.
  bool wholeFromStart = head.statusCode == 200 && offset == 0;
  if (head.statusCode == 200 && !wholeFromStart) {
    return ended(Outcome::WholeAnswer, Error("源站未按 Range 返回分片（HTTP 200），无法多线程写入"));
  }
  // The link answered before: one that no longer serves (after a look at
  // where it leads now) has expired, and only a new link can continue.
  if (locationGone(head.statusCode)) {
    return permanent(Errorf("链接已失效（HTTP %d）：请重新获取下载链接，再用“更新链接”继续", head.statusCode));
  }
  if (head.statusCode != 206 && !wholeFromStart) {
    return statusFailure(head, Errorf("分片请求失败：HTTP %s", head.status));
  }
  // Bytes of another range would be written at this range's place.
  if (const std::string* answered = head.headers.Find("Content-Range");
      head.statusCode == 206 && answered != nullptr && parseContentRange(*answered).first != offset) {
    return permanent(Errorf("分片请求失败：请求 bytes=%d-%d，服务器返回 %s", offset, end, *answered));
  }
  return std::nullopt;
}

}  // namespace

Result<size_t> worker::read(HttpResponse& response, char* buffer, size_t capacity) {
  if (speed == nullptr || !speed->Limited()) return response.Read(buffer, capacity);
  if (onLimitWait) onLimitWait(true);
  Result<int64_t> granted = speed->Take(token, static_cast<int64_t>(capacity));
  if (onLimitWait) onLimitWait(false);
  if (!granted) return granted.error();
  Result<size_t> n = response.Read(buffer, static_cast<size_t>(*granted));
  speed->GiveBack(*granted - (n ? static_cast<int64_t>(*n) : 0));
  return n;
}

FetchResult worker::run() {
  if (range->isComplete()) return {};

  // Declared before the response so that it is given back only after the body
  // is closed.
  Result<ConnPermit> permit = conns.Acquire(token);
  if (!permit) return stopped(token);

  const Asked asked = whatToAsk();
  if (asked.bounded && asked.offset > asked.end) return {};
  for (int attempt = 0;; ++attempt) {
    const bool mayResend = sources != nullptr && attempt < kMaxResends;
    const std::string at = sources ? sources->location() : url;
    // The bytes held and those asked for belong together only when the server
    // vouches that the file is still the same version.
    const FileVersion known =
        sources ? sources->ifRangeVersion() : FileVersion{fileSize, etag, lastModified, lastModifiedStrong};
    Result<HttpRequest> request = newRequest(at, asked, ifRangeValue(known));
    if (!request) return permanent(request.error());
    const bool conditional = request->headers.Find("If-Range") != nullptr;

    // On the wire only once a connection is ready and the request goes out:
    // a request waiting for a connection (in the client's per-host queue) is
    // not stalled. The hook runs on the network thread and may come late: it
    // reaches the run only while Send waits.
    auto hook = std::make_shared<SentHook>();
    hook->onSent = onTheWire;
    request->onSent = [hook] {
      std::lock_guard<std::mutex> lock(hook->mu);
      if (hook->onSent) hook->onSent();
    };
    auto sentAt = std::chrono::steady_clock::now();
    Result<std::unique_ptr<HttpResponse>> sent = client.Send(*request, token);
    {
      std::lock_guard<std::mutex> lock(hook->mu);
      hook->onSent = nullptr;
    }
    if (!sent) {
      // A location that cannot be reached while the link leads elsewhere.
      if (mayResend && !token.Done() && at != sources->link() && sources->relocate(at, token).moved) continue;
      return transferFailure(token, sent.error(), true);
    }
    std::unique_ptr<HttpResponse> response = std::move(sent.value());
    const double answerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sentAt).count();

    if (sources) {
      bool resend = false;
      bool pause = false;
      std::optional<FetchResult> judged = judgeSource(response->head(), at, asked, known, conditional, resend, pause);
      if (resend && mayResend) {
        response.reset();
        // An answer that could not be judged yet (nothing held to compare,
        // the check reached other nodes) is asked again after a moment.
        if (pause && !token.SleepFor(std::chrono::milliseconds(200) * (attempt + 1))) return stopped(token);
        continue;
      }
      if (judged) return std::move(*judged);
    }
    if (std::optional<FetchResult> refused = refuseAnswer(response->head(), asked, sources ? nullptr : &known)) {
      return std::move(*refused);
    }
    return receive(*response, asked, answerSeconds);
  }
}

std::optional<FetchResult> worker::judgeSource(const ResponseHead& head, const std::string& at, const Asked& asked,
                                               const FileVersion& known, bool conditional, bool& resend,
                                               bool& pause) {
  // A link that itself stops serving has nowhere else to lead.
  if (locationGone(head.statusCode) && at != sources->link()) {
    FileSources::Relocation moved = sources->relocate(at, token);
    if (moved.changed) return ended(Outcome::Changed, std::move(moved.changed));
    resend = moved.moved;
    return std::nullopt;  // unmoved, the status fails the request as before
  }
  if (head.statusCode != 200 && head.statusCode != 206) return std::nullopt;
  const FileVersion seen = versionOf(head.headers, answeredTotal(head));
  if (!sources->isKnown(seen, conditional)) {
    FileSources::Judgement judged = sources->judge(seen, at, token);
    if (token.Done()) return stopped(token);
    if (judged.verdict == FileSources::Verdict::Changed) return ended(Outcome::Changed, std::move(judged.why));
    if (judged.verdict == FileSources::Verdict::Unknown) {
      resend = true;
      pause = true;
      return ended(Outcome::Transient, judged.why ? std::move(judged.why) : versionChange(known, seen));
    }
  }
  // The same file, answered whole because If-Range named another node's
  // version: asked again, now without If-Range. A 200 that names the version
  // asked for is a server ignoring ranges, as before.
  resend = head.statusCode == 200 && asked.strict && asked.offset != 0 && conditional &&
           versionChange(known, seen).has_value();
  // Out of resends, the range is tried again later; the server does serve ranges.
  if (resend) return ended(Outcome::Transient, Error("节点未按 If-Range 返回分片（HTTP 200），稍后重试"));
  return std::nullopt;
}

worker::Asked worker::whatToAsk() const {
  Asked asked;
  asked.offset = range->start + range->downloaded.load();
  asked.end = range->end.load();
  asked.bounded = asked.end >= 0;
  asked.strict = supportsRange && asked.bounded;
  asked.openRange = !asked.strict && asked.offset > 0;
  return asked;
}

Result<HttpRequest> worker::newRequest(const std::string& at, const Asked& asked, const std::string& ifRange) const {
  Result<HttpRequest> request = NewHttpRequest("GET", at);
  if (!request) return request;
  request->headers.Set("User-Agent", platform::UserAgent());
  request->headers.Set("Accept-Encoding", "identity");
  // Straight to where the link led, the session goes as a redirect would
  // have taken it there.
  if (session) ApplySession(at == url ? *session : SessionFor(*session, url, at), *request);
  request->freshConnection = freshConnection;
  if (asked.strict) {
    request->headers.Set("Range", Format("bytes=%d-%d", asked.offset, asked.end));
  } else if (asked.openRange) {
    request->headers.Set("Range", Format("bytes=%d-", asked.offset));
  }
  if (request->headers.Find("Range") && !ifRange.empty()) request->headers.Set("If-Range", ifRange);
  return request;
}

std::optional<FetchResult> worker::refuseAnswer(const ResponseHead& head, const Asked& asked,
                                                const FileVersion* known) {
  // Bytes of another version of the file must not land in this one. A 200 to
  // a request with If-Range is how a server says the file changed.
  if (known && (head.statusCode == 200 || head.statusCode == 206)) {
    if (std::optional<Error> change = versionChange(*known, versionOf(head.headers, answeredTotal(head)))) {
      return ended(Outcome::Changed, std::move(change));
    }
  }
  if (asked.strict) return refuseForRange(head, asked.offset, asked.end);
  if (head.statusCode != 200 && head.statusCode != 206) {
    return statusFailure(head, Errorf("下载请求失败：HTTP %s", head.status));
  }
  return std::nullopt;
}

FetchResult worker::receive(HttpResponse& response, const Asked& asked, double answerSeconds) {
  int64_t offset = asked.offset;
  // A 200 to "bytes=N-" carries the file from its first byte: writing it at N
  // would put the beginning of the file there, so the range starts over.
  int64_t skip = 0;
  if (asked.openRange && response.head().statusCode == 200) {
    if (Result<void> restarted = startRangeOver(); !restarted) return permanent(restarted.error());
    offset = range->start;
    skip = range->start;
  }

  const ReadBuffer buf = readBuffer();
  // Only reachable when the range does not start at the file's beginning.
  if (skip > 0) {
    Result<bool> skipped = skipBytes(response, buf, skip);
    if (!skipped) return transferFailure(token, skipped.error(), false);
    if (!*skipped) return bodyEnded(asked.bounded, offset, answerSeconds);
  }
  return writeBody(response, buf, asked.bounded, offset, answerSeconds);
}

Result<void> worker::startRangeOver() {
  if (fileSize <= 0) {
    // The new body may be shorter than what the file holds from before.
    if (Result<void> cut = file->SetLength(range->start); !cut) return cut;
  }
  range->resetDownloaded(0);
  return {};
}

worker::ReadBuffer worker::readBuffer() const {
  ReadBuffer buf;
  buf.capacity = bufferSize > 0 ? bufferSize : kReadBufferSize;
  buf.data = buffer;
  if (buf.data == nullptr || bufferSize == 0) {
    buf.own = std::make_unique_for_overwrite<char[]>(buf.capacity);
    buf.data = buf.own.get();
  }
  return buf;
}

Result<bool> worker::skipBytes(HttpResponse& response, const ReadBuffer& buf, int64_t count) {
  while (count > 0) {
    Result<size_t> n = read(response, buf.data, static_cast<size_t>(std::min<int64_t>(count, buf.capacity)));
    if (!n) return n.error();
    if (*n == 0) return false;
    count -= static_cast<int64_t>(*n);
  }
  return true;
}

FetchResult worker::writeBody(HttpResponse& response, const ReadBuffer& buf, bool bounded, int64_t offset,
                              double answerSeconds) {
  for (;;) {
    // One read, one positional write. The client fills the whole buffer while
    // data keeps flowing and hands over less only when the stream pauses, so
    // writes stay large on fast links and progress stays live on slow ones.
    size_t want = buf.capacity;
    if (bounded) {
      int64_t room = range->end.load() + 1 - offset;
      // The range ends here now; the rest of the answer is not needed.
      if (room <= 0) return complete(answerSeconds);
      want = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(buf.capacity)));
    }
    Result<size_t> n = read(response, buf.data, want);
    if (!n) {
      // A body that ends early is found when it ends: bodyEnded names how far
      // it got.
      if (bounded && !token.Done() && response.BodyCutShort()) break;
      return transferFailure(token, n.error(), false);
    }
    if (*n == 0) break;
    // Bytes that arrive after a pause or cancel are not written.
    if (token.Done()) return stopped(token);
    if (Result<void> waited = Wait(limiter, token, static_cast<int64_t>(*n)); !waited) return stopped(token);
    Result<int64_t> written = writeClaimed(buf.data, *n, offset);
    if (!written) return permanent(written.error());
    // The range's end moved below what arrived, or the answer runs past it:
    // nothing beyond the end is written, and the range is done.
    if (*written < static_cast<int64_t>(*n)) return complete(answerSeconds);
  }
  return bodyEnded(bounded, offset, answerSeconds);
}

Result<int64_t> worker::writeClaimed(const char* data, size_t n, int64_t& offset) {
  int64_t writable = range->claim(offset, static_cast<int64_t>(n));
  if (writable > 0) {
    if (Result<void> written = file->WriteAt(data, static_cast<size_t>(writable), offset); !written) {
      return written.error();
    }
    range->downloaded.fetch_add(writable);
    offset += writable;
  }
  return writable;
}

FetchResult worker::bodyEnded(bool bounded, int64_t offset, double answerSeconds) const {
  if (bounded && offset <= range->end.load()) {
    FetchResult cut = ended(Outcome::Transient, Errorf("分片数据不完整：期望到 %d，实际到 %d", range->end.load(), offset - 1));
    cut.answerSeconds = answerSeconds;
    cut.broken = true;
    return cut;
  }
  return complete(answerSeconds);
}

}  // namespace kelto
