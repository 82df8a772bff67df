#include "downloader/run/worker.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "downloader/run/file_version.h"
#include "downloader/run/probe.h"
#include "net/content_range.h"
#include "net/retry_after.h"

namespace kelto {

namespace {

using Outcome = FetchResult::Outcome;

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

  int64_t offset = range->start + range->downloaded.load();
  const int64_t askedEnd = range->end.load();
  const bool bounded = askedEnd >= 0;
  if (bounded && offset > askedEnd) return {};

  Result<HttpRequest> request = NewHttpRequest("GET", url);
  if (!request) return permanent(request.error());
  request->headers.Set("User-Agent", kUserAgent);
  request->headers.Set("Accept-Encoding", "identity");
  request->freshConnection = freshConnection;

  const bool strict = supportsRange && bounded;
  bool openRangeSent = false;
  if (strict) {
    request->headers.Set("Range", Format("bytes=%d-%d", offset, askedEnd));
  } else if (offset > 0) {
    request->headers.Set("Range", Format("bytes=%d-", offset));
    openRangeSent = true;
  }
  // The bytes held and those asked for belong together only when the server
  // vouches that the file is still the same version.
  const FileVersion known{fileSize, etag, lastModified};
  if (std::string condition = ifRangeValue(known); request->headers.Find("Range") && !condition.empty()) {
    request->headers.Set("If-Range", condition);
  }

  if (onTheWire) onTheWire();
  auto sentAt = std::chrono::steady_clock::now();
  Result<std::unique_ptr<HttpResponse>> sent = client.Send(*request, token);
  if (!sent) return transferFailure(token, sent.error(), true);
  std::unique_ptr<HttpResponse> response = std::move(sent.value());
  const ResponseHead& head = response->head();
  const double answerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sentAt).count();

  // Bytes of another version of the file must not land in this one. A 200 to
  // a request with If-Range is how a server says the file changed.
  if (head.statusCode == 200 || head.statusCode == 206) {
    if (std::optional<Error> change = versionChange(known, versionOf(head.headers, answeredTotal(head)))) {
      return ended(Outcome::Changed, std::move(change));
    }
  }
  if (strict) {
    // A whole answer is the file from its first byte: usable only by a range
    // that starts there. Elsewhere it means that the server ignores ranges.
    bool wholeFromStart = head.statusCode == 200 && offset == 0;
    if (head.statusCode == 200 && !wholeFromStart) {
      return ended(Outcome::WholeAnswer, Error("源站未按 Range 返回分片（HTTP 200），无法多线程写入"));
    }
    if (head.statusCode != 206 && !wholeFromStart) {
      return statusFailure(head, Errorf("分片请求失败：HTTP %s", head.status));
    }
    // Bytes of another range would be written at this range's place.
    if (const std::string* answered = head.headers.Find("Content-Range");
        head.statusCode == 206 && answered != nullptr && parseContentRange(*answered).first != offset) {
      return permanent(Errorf("分片请求失败：请求 bytes=%d-%d，服务器返回 %s", offset, askedEnd, *answered));
    }
  } else if (head.statusCode != 200 && head.statusCode != 206) {
    return statusFailure(head, Errorf("下载请求失败：HTTP %s", head.status));
  }

  // A 200 to "bytes=N-" carries the file from its first byte: writing it at N
  // would put the beginning of the file there, so the range starts over.
  int64_t skip = 0;
  if (openRangeSent && head.statusCode == 200) {
    if (fileSize <= 0) {
      // The new body may be shorter than what the file holds from before.
      if (Result<void> cut = file->SetLength(range->start); !cut) return permanent(cut.error());
    }
    range->resetDownloaded(0);
    offset = range->start;
    skip = range->start;
  }

  const size_t capacity = bufferSize > 0 ? bufferSize : kReadBufferSize;
  std::unique_ptr<char[]> own;
  char* buf = buffer;
  if (buf == nullptr || bufferSize == 0) {
    own = std::make_unique_for_overwrite<char[]>(capacity);
    buf = own.get();
  }
  FetchResult done;
  done.answerSeconds = answerSeconds;

  // Only reachable when the range does not start at the file's beginning.
  while (skip > 0) {
    Result<size_t> n = read(*response, buf, static_cast<size_t>(std::min<int64_t>(skip, capacity)));
    if (!n) return transferFailure(token, n.error(), false);
    if (*n == 0) break;
    skip -= static_cast<int64_t>(*n);
  }

  for (bool atEnd = skip > 0; !atEnd;) {
    // One read, one positional write. The client fills the whole buffer while
    // data keeps flowing and hands over less only when the stream pauses, so
    // writes stay large on fast links and progress stays live on slow ones.
    size_t want = capacity;
    if (bounded) {
      int64_t room = range->end.load() + 1 - offset;
      if (room <= 0) return done;  // the range ends here now; the rest of the answer is not needed
      want = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(capacity)));
    }
    Result<size_t> n = read(*response, buf, want);
    if (!n) {
      // A body that ends early is found when it ends: the check after the
      // loop names how far it got.
      if (bounded && !token.Done() && response->BodyCutShort()) break;
      return transferFailure(token, n.error(), false);
    }
    if (*n == 0) {
      atEnd = true;
      continue;
    }
    // Bytes that arrive after a pause or cancel are not written.
    if (token.Done()) return stopped(token);
    if (Result<void> waited = Wait(limiter, token, static_cast<int64_t>(*n)); !waited) return stopped(token);
    int64_t writable = range->claim(offset, static_cast<int64_t>(*n));
    if (writable > 0) {
      if (Result<void> written = file->WriteAt(buf, static_cast<size_t>(writable), offset); !written) {
        return permanent(written.error());
      }
      range->downloaded.fetch_add(writable);
      offset += writable;
    }
    // The range's end moved below what arrived, or the answer runs past it:
    // nothing beyond the end is written, and the range is done.
    if (writable < static_cast<int64_t>(*n)) return done;
  }

  if (bounded && offset <= range->end.load()) {
    FetchResult cut = ended(Outcome::Transient, Errorf("分片数据不完整：期望到 %d，实际到 %d", range->end.load(), offset - 1));
    cut.answerSeconds = answerSeconds;
    cut.broken = true;
    return cut;
  }
  return done;
}

}  // namespace kelto
