/*
 * Learns what a server tells about a link by merging up to two answers into one result. A HEAD
 * goes first and ends the probe if it gives both a size and range support. Otherwise a GET for the
 * first byte settles what is open: its status decides range support, while the name, digest and
 * validators found by the HEAD stay. Both requests carry the same headers and session, and share
 * one clock that starts when the first of them goes out.
 */
#include "downloader/run/probe.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "downloader/run/file_version.h"
#include "downloader/run/naming.h"
#include "net/content_range.h"
#include "net/digest_headers.h"
#include "platform/user_agent.h"

namespace kelto {

void setCommonHeaders(HttpRequest& request) {
  request.headers.Set("User-Agent", platform::UserAgent());
  request.headers.Set("Accept", "*/*");
  // Without compression, lengths and range offsets count the file's own bytes.
  request.headers.Set("Accept-Encoding", "identity");
}

bool headerHasBytes(std::string_view value) { return ToLowerAscii(value).find("bytes") != std::string::npos; }

namespace {

// Validators are taken from the first answer that offers any.
void fillValidators(probeResult& result, const ResponseHead& head) {
  // One validator is enough to stop here, so an ETag and a date never come from two different
  // answers.
  if (!result.ETag.empty() || !result.LastModified.empty()) return;
  FileVersion version = versionOf(head.headers, -1);
  result.ETag = version.etag;
  result.LastModified = version.lastModified;
  result.LastModifiedStrong = version.lastModifiedStrong;
}

// Name and digest are taken from the first answer that offers them.
void fillNameAndDigest(probeResult& result, const ResponseHead& head, const std::string& link) {
  fillValidators(result, head);
  if (result.FileName.empty()) result.FileName = extractFileName(head, link);
  if (result.Digest.empty()) result.Digest = advertisedDigest(head, AnswerTo::Get);
}

// The probe's time, from its first request going out on the network thread.
class SentClock {
 public:
  using Clock = std::chrono::steady_clock;
  explicit SentClock(Clock::duration deadline) : deadline_(deadline) {}

  // Binds `request` to what is left of the deadline.
  void Bind(HttpRequest& request) const {
    if (deadline_ <= Clock::duration::zero()) return;
    // The hook holds its own reference to the counter, so it may run even after this clock is
    // gone.
    request.onSent = [first = first_] {
      Clock::rep none = 0;
      // Succeeds only while the counter is 0: the GET's hook leaves the HEAD's start time in
      // place.
      first->compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    };
    Clock::rep first = first_->load();
    Clock::duration left = deadline_;
    if (first != 0) left -= Clock::now() - Clock::time_point(Clock::duration(first));
    // With a 30 s deadline and a HEAD sent 12 s ago, the GET gets 18 s; once the time is used up
    // it gets 1 ms, never zero or less.
    request.sentTimeout = std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(1));
  }

 private:
  Clock::duration deadline_;
  // Shared with the network thread's hook: 0 until the first request went out.
  std::shared_ptr<std::atomic<Clock::rep>> first_ = std::make_shared<std::atomic<Clock::rep>>(0);
};

}  // namespace

Result<probeResult> probeHTTP(const CancelToken& token, HttpClient& client, const std::string& link,
                              const RequestSession& session, std::chrono::steady_clock::duration deadline) {
  probeResult result;
  SentClock clock(deadline);

  Result<HttpRequest> head = NewHttpRequest("HEAD", link);
  if (!head) return head.error();
  setCommonHeaders(*head);
  ApplySession(session, *head);
  clock.Bind(*head);

  std::optional<Error> firstError;
  bool headUsable = false;
  // A HEAD that fails to send, or is answered outside 200-299, does not end the probe: the result
  // keeps its defaults and the GET is tried.
  if (Result<std::unique_ptr<HttpResponse>> answer = client.Send(*head, token); !answer) {
    firstError = answer.error();
  } else {
    const ResponseHead& h = (*answer)->head();
    if (h.statusCode >= 200 && h.statusCode <= 299) {
      headUsable = true;
      result.Size = h.contentLength;
      result.SupportsRange = headerHasBytes(h.headers.Get("Accept-Ranges"));
      result.FileName = extractFileName(h, link);
      result.Digest = advertisedDigest(h, AnswerTo::Head);
      fillValidators(result, h);
      result.Location = h.finalUrl;
    }
    (*answer)->Close();
  }

  if (headUsable && result.Size >= 0 && result.SupportsRange) return result;

  Result<HttpRequest> get = NewHttpRequest("GET", link);
  if (!get) return get.error();
  setCommonHeaders(*get);
  ApplySession(session, *get);
  get->headers.Set("Range", "bytes=0-0");
  clock.Bind(*get);

  Result<std::unique_ptr<HttpResponse>> answer = client.Send(*get, token);
  if (!answer) {
    // A usable HEAD still counts here, though its size may be -1 or its range support false.
    if (headUsable) return result;
    return firstError ? *firstError : answer.error();
  }
  // The one-byte body is never read.
  std::unique_ptr<HttpResponse> response = std::move(answer.value());
  response->Close();
  const ResponseHead& h = response->head();
  // The HEAD's final address, if it gave one, is kept.
  if ((h.statusCode == 200 || h.statusCode == 206) && result.Location.empty()) result.Location = h.finalUrl;

  if (h.statusCode == 200) {
    // The server sent the whole file despite the Range header, which overrules an Accept-Ranges
    // seen in the HEAD.
    result.SupportsRange = false;
    if (result.Size < 0) result.Size = h.contentLength;
    fillNameAndDigest(result, h, link);
    return result;
  }
  if (h.statusCode == 206) {
    result.SupportsRange = true;
    // The content length would be that of the single byte: "bytes 0-0/1000" means a size of 1000.
    // Without a total, the HEAD's size stays.
    int64_t total = parseContentRange(h.headers.Get("Content-Range")).total;
    if (total >= 0) result.Size = total;
    fillNameAndDigest(result, h, link);
    return result;
  }
  if (headUsable) return result;
  // The HEAD's send error is reported ahead of the GET's status.
  if (firstError) return *firstError;
  return Errorf("服务器返回 %s", h.status);
}

}  // namespace kelto
