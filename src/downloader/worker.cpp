#include "downloader/worker.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "downloader/probe.h"

namespace kelto {

namespace {

Error incompleteError(int64_t expectedEnd, int64_t reached) {
  return Errorf("分片数据不完整：期望到 %d，实际到 %d", expectedEnd, reached);
}

// First byte of a "bytes a-b/total" Content-Range value, -1 when unreadable.
int64_t contentRangeStart(std::string_view value) {
  value = TrimAsciiSpace(value);
  if (!StartsWith(value, "bytes ")) return -1;
  value.remove_prefix(6);
  int64_t first = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), first);
  if (ec != std::errc() || end == value.data() + value.size() || *end != '-') return -1;
  return first;
}

// The failure of a read: the token's error once it has ended, since a cancel
// usually shows up as a broken transfer.
Error readFailure(const CancelToken& token, const Error& readError) { return token.Done() ? token.Err() : readError; }

}  // namespace

Result<void> worker::run() {
  if (range->isComplete()) return {};

  // Declared before the response so that it is given back only after the body
  // is closed.
  Result<ConnPermit> permit = conns.Acquire(token);
  if (!permit) return permit.error();

  int64_t offset = range->start + range->downloaded.load();

  Result<HttpRequest> request = NewHttpRequest("GET", url);
  if (!request) return request.error();
  request->headers.Set("User-Agent", kUserAgent);
  request->headers.Set("Accept-Encoding", "identity");

  const bool bounded = range->end >= 0;
  const bool strict = supportsRange && bounded;
  bool openRangeSent = false;
  if (strict) {
    request->headers.Set("Range", Format("bytes=%d-%d", offset, range->end));
  } else if (offset > 0) {
    request->headers.Set("Range", Format("bytes=%d-", offset));
    openRangeSent = true;
  }

  Result<std::unique_ptr<HttpResponse>> sent = client.Send(*request, token);
  if (!sent) return sent.error();
  std::unique_ptr<HttpResponse> response = std::move(sent.value());
  const ResponseHead& head = response->head();

  if (strict) {
    if (head.statusCode == 200) return Error("源站未按 Range 返回分片（HTTP 200），无法多线程写入");
    if (head.statusCode != 206) return Errorf("分片请求失败：HTTP %s", head.status);
    // Bytes of another range would be written at this range's place.
    if (const std::string* answered = head.headers.Find("Content-Range");
        answered != nullptr && contentRangeStart(*answered) != offset) {
      return Errorf("分片请求失败：请求 bytes=%d-%d，服务器返回 %s", offset, range->end, *answered);
    }
  } else if (head.statusCode != 200 && head.statusCode != 206) {
    return Errorf("下载请求失败：HTTP %s", head.status);
  }

  if (head.statusCode == 206) {
    // Bytes of another version of the file must not land in this one.
    int64_t total = parseContentRangeTotal(head.headers.Get("Content-Range"));
    if (fileSize > 0 && total >= 0 && total != fileSize) {
      return Errorf("源站文件大小已改变：原为 %d 字节，现为 %d 字节", fileSize, total);
    }
  }

  // A 200 to "bytes=N-" carries the file from its first byte: writing it at N
  // would put the beginning of the file there, so the range starts over.
  int64_t skip = 0;
  if (openRangeSent && head.statusCode == 200) {
    range->downloaded.store(0);
    offset = range->start;
    skip = range->start;
  }
  // File position of the body's first byte, for reporting an overrun.
  const int64_t bodyStart = offset - skip;

  const size_t capacity = bufferSize > 0 ? bufferSize : kReadBufferSize;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(capacity);

  // Only reachable when the range does not start at the file's beginning.
  while (skip > 0) {
    Result<size_t> n = response->Read(buffer.get(), static_cast<size_t>(std::min<int64_t>(skip, capacity)));
    if (!n) return readFailure(token, n.error());
    if (*n == 0) break;
    skip -= static_cast<int64_t>(*n);
  }

  for (bool atEnd = skip > 0; !atEnd;) {
    // One read, one positional write. The client fills the whole buffer while
    // data keeps flowing and hands over less only when the stream pauses, so
    // writes stay large on fast links and progress stays live on slow ones. A
    // bounded range never asks for more than one byte past its end, which is
    // enough to see an answer that runs over.
    size_t want = capacity;
    if (bounded) {
      int64_t room = range->end + 2 - offset;
      want = static_cast<size_t>(std::clamp<int64_t>(room, 1, static_cast<int64_t>(capacity)));
    }
    size_t filled = 0;
    std::optional<Error> readError;
    Result<size_t> n = response->Read(buffer.get(), want);
    if (!n && bounded && !token.Done() && response->BodyCutShort()) {
      // A body that ends early is found when it ends: the check after the
      // loop names how far it got.
      atEnd = true;
    } else if (!n) {
      readError = n.error();
    } else if (*n == 0) {
      atEnd = true;
    } else {
      filled = *n;
    }

    bool overran = false;
    int64_t writable = static_cast<int64_t>(filled);
    if (bounded && offset + writable > range->end + 1) {
      overran = true;
      writable = range->end + 1 - offset;
    }
    if (filled > 0) {
      // Bytes that arrive after a pause or cancel are not written.
      if (token.Done()) return token.Err();
    }
    if (writable > 0) {
      if (Result<void> waited = Wait(limiter, token, writable); !waited) return waited.error();
      if (Result<void> written = file->WriteAt(buffer.get(), static_cast<size_t>(writable), offset); !written) {
        return written.error();
      }
      range->downloaded.fetch_add(writable);
      offset += writable;
    }
    if (overran) {
      // Nothing past the range's end is written; report how far the answer
      // reaches: its declared length when it gives one, else the first byte
      // seen beyond the range.
      int64_t reached = range->end + 1;
      if (head.contentLength >= 0) reached = std::max(reached, bodyStart + head.contentLength - 1);
      return incompleteError(range->end, reached);
    }
    if (readError) return readFailure(token, *readError);
  }

  if (bounded && offset != range->end + 1) return incompleteError(range->end, offset - 1);
  return {};
}

}  // namespace kelto
