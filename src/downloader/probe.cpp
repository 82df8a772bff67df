/*
 * Learns a link's size, range support, file name, digest and validators before a download. A HEAD
 * goes first, and its answer is enough when it has a 2xx status, a size and byte ranges. Otherwise
 * a GET for the first byte follows, whose 200 or 206 settles range support and fills in what HEAD
 * left out. What a usable HEAD gave stays the fallback when that GET fails or gets another status.
 */
#include "downloader/probe.h"

#include <charconv>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "downloader/digest_headers.h"
#include "downloader/file_version.h"
#include "downloader/naming.h"

namespace kelto {

void setCommonHeaders(HttpRequest& request) {
  request.headers.Set("User-Agent", kUserAgent);
  request.headers.Set("Accept", "*/*");
  // With no content coding, Content-Length counts the bytes of the file itself, which is what Size
  // holds.
  request.headers.Set("Accept-Encoding", "identity");
}

bool headerHasBytes(std::string_view value) { return ToLowerAscii(value).find("bytes") != std::string::npos; }

int64_t parseContentRangeTotal(std::string_view value) {
  size_t slash = value.rfind('/');
  if (slash == std::string_view::npos) return -1;
  std::string_view total = TrimAsciiSpace(value.substr(slash + 1));
  if (total.empty() || total == "*") return -1;
  int64_t n = 0;
  const char* first = total.data();
  const char* last = total.data() + total.size();
  // from_chars takes a leading "-" but not "+", matching a signed decimal.
  auto [ptr, ec] = std::from_chars(first, last, n, 10);
  if (ec != std::errc() || ptr != last) return -1;
  return n;
}

namespace {

// Validators are taken from the first answer that offers any.
void fillValidators(probeResult& result, const ResponseHead& head) {
  // ETag and LastModified are filled as a pair, so they cannot come from two different answers.
  if (!result.ETag.empty() || !result.LastModified.empty()) return;
  FileVersion version = versionOf(head.headers, -1);
  result.ETag = version.etag;
  result.LastModified = version.lastModified;
}

// Name and digest are taken from the first answer that offers them.
void fillNameAndDigest(probeResult& result, const ResponseHead& head, const std::string& link) {
  fillValidators(result, head);
  if (result.FileName.empty()) result.FileName = extractFileName(head, link);
  if (result.Digest.empty()) result.Digest = advertisedDigest(head, AnswerTo::Get);
}

}  // namespace

Result<probeResult> probeHTTP(const CancelToken& token, HttpClient& client, const std::string& link) {
  probeResult result;

  Result<HttpRequest> head = NewHttpRequest("HEAD", link);
  if (!head) return head.error();
  setCommonHeaders(*head);

  std::optional<Error> firstError;
  bool headUsable = false;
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
    }
    (*answer)->Close();
  }

  if (headUsable && result.Size >= 0 && result.SupportsRange) return result;

  Result<HttpRequest> get = NewHttpRequest("GET", link);
  if (!get) return get.error();
  setCommonHeaders(*get);
  get->headers.Set("Range", "bytes=0-0");

  Result<std::unique_ptr<HttpResponse>> answer = client.Send(*get, token);
  if (!answer) {
    if (headUsable) return result;
    return firstError ? *firstError : answer.error();
  }
  // The one-byte body is never read.
  std::unique_ptr<HttpResponse> response = std::move(answer.value());
  response->Close();
  const ResponseHead& h = response->head();

  if (h.statusCode == 200) {
    // The server ignored Range, which outweighs an Accept-Ranges header in the HEAD answer; a size
    // that HEAD gave is kept.
    result.SupportsRange = false;
    if (result.Size < 0) result.Size = h.contentLength;
    fillNameAndDigest(result, h, link);
    return result;
  }
  if (h.statusCode == 206) {
    result.SupportsRange = true;
    int64_t total = parseContentRangeTotal(h.headers.Get("Content-Range"));
    // Content-Length of a 206 counts only the part, so the size comes from the total; an unknown
    // total leaves HEAD's size in place.
    if (total >= 0) result.Size = total;
    fillNameAndDigest(result, h, link);
    return result;
  }
  if (headUsable) return result;
  // Set only when sending the HEAD failed; after a HEAD refused with, say, 405, the GET's status
  // is reported instead.
  if (firstError) return *firstError;
  return Errorf("服务器返回 %s", h.status);
}

}  // namespace kelto
