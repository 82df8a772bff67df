/*
 * Compares sample blocks of a partly downloaded file with the same bytes on a server. heldBlocks
 * turns the plan's counters into at most four spans, and compareHeldBytes reads each span from
 * disk, fetches it with a ranged GET and compares the two. A differing size or block ends the
 * check as Different, a failure or unusable answer ends it as Unknown, and Same needs every block
 * equal. Versions noted on the way stay in the result, whatever the verdict.
 */
#include "downloader/run/content_check.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/format.h"
#include "downloader/run/probe.h"
#include "net/content_range.h"
#include "platform/input_file.h"

namespace kelto {

namespace {

struct Held {
  int64_t start = 0;
  int64_t length = 0;
};

std::vector<Held> heldParts(const RangePlan& plan) {
  std::vector<Held> parts;
  for (const std::shared_ptr<chunk>& r : plan.Ranges()) {
    // Loaded once, so the test and the stored length agree even if the counter rises meanwhile.
    int64_t n = r->downloaded.load();
    if (n > 0) parts.push_back({r->start, n});
  }
  return parts;
}

// Reads exactly `size` bytes at `offset`; false when the file holds fewer.
Result<bool> readHeld(platform::InputFile& in, char* buffer, int64_t size, int64_t offset) {
  int64_t got = 0;
  while (got < size) {
    Result<size_t> n = in.ReadAt(buffer + got, static_cast<size_t>(size - got), offset + got);
    if (!n) return n.error();
    if (*n == 0) return false;
    got += static_cast<int64_t>(*n);
  }
  return true;
}

// Reads the whole body of at most `size` bytes into `buffer`; the count read.
Result<int64_t> readBody(HttpResponse& response, char* buffer, int64_t size) {
  int64_t got = 0;
  while (got < size) {
    Result<size_t> n = response.Read(buffer + got, static_cast<size_t>(size - got));
    if (!n) return n.error();
    if (*n == 0) break;
    got += static_cast<int64_t>(*n);
  }
  return got;
}

void noteVersion(ContentCheck& check, const FileVersion& version) {
  for (const FileVersion& v : check.seen) {
    if (v.etag == version.etag && v.lastModified == version.lastModified && v.size == version.size) return;
  }
  check.seen.push_back(version);
}

ContentCheck unknown(ContentCheck check, Error why) {
  check.verdict = Sameness::Unknown;
  check.why = std::move(why);
  return check;
}

ContentCheck different(ContentCheck check, Error why) {
  check.verdict = Sameness::Different;
  check.why = std::move(why);
  return check;
}

}  // namespace

std::vector<ByteSpan> heldBlocks(const RangePlan& plan) {
  std::vector<Held> parts = heldParts(plan);
  int64_t total = 0;
  for (const Held& p : parts) total += p.length;
  std::vector<ByteSpan> blocks;
  if (total == 0) return blocks;
  // A sixteenth of the held bytes, kept within the limits but never more than is held: 1000000
  // gives 62500, 100000 gives 16384, 10000 gives 10000.
  const int64_t block = std::min(total, std::clamp<int64_t>(total / 16, kCheckBlockMin, kCheckBlockMax));
  // With 1000000 bytes held in one part and blocks of 62500, the places are 0, 312500, 625000 and
  // 937500, so the last block ends with the last held byte.
  for (int i = 0; i < kCheckBlocks; ++i) {
    // Places in the held bytes counted without the gaps between them.
    int64_t at = (total - block) * i / (kCheckBlocks - 1);
    // Finds the part the place falls in, taking off the length of each part passed; as the place
    // is below the total, some part takes it.
    for (const Held& p : parts) {
      if (at >= p.length) {
        at -= p.length;
        continue;
      }
      // The block stays inside this part: moved back when it would run past
      // its end, cut when the part is shorter.
      int64_t length = std::min(block, p.length);
      int64_t offset = p.start + std::min(at, p.length - length);
      ByteSpan span{offset, length};
      // With few bytes held, several places give the same span: when the block is as long as the
      // total, all four places are 0 and one span remains.
      if (std::find(blocks.begin(), blocks.end(), span) == blocks.end()) blocks.push_back(span);
      break;
    }
  }
  return blocks;
}

ContentCheck compareHeldBytes(HttpClient& client, const std::string& location, const std::string& dataPath,
                              const RangePlan& plan, int64_t fileSize, const CancelToken& token,
                              const RequestSession& session) {
  ContentCheck check;
  std::vector<ByteSpan> blocks = heldBlocks(plan);
  if (blocks.empty()) return unknown(std::move(check), Error("尚无已下载的数据可供比对"));
  Result<platform::InputFile> in = platform::InputFile::Open(dataPath);
  if (!in) return unknown(std::move(check), in.error());
  auto ours = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(kCheckBlockMax));
  auto theirs = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(kCheckBlockMax));

  for (const ByteSpan& span : blocks) {
    // Range ends are inclusive: offset 0 with length 16384 asks for bytes=0-16383.
    const int64_t last = span.offset + span.length - 1;
    Result<bool> held = readHeld(*in, ours.get(), span.length, span.offset);
    if (!held) return unknown(std::move(check), held.error());
    // A short local file says nothing about the server's, hence Unknown.
    if (!*held) return unknown(std::move(check), Errorf("本地文件短于已下载的 %d 字节", last + 1));

    Result<HttpRequest> request = NewHttpRequest("GET", location);
    if (!request) return unknown(std::move(check), request.error());
    setCommonHeaders(*request);
    ApplySession(session, *request);
    request->headers.Set("Range", Format("bytes=%d-%d", span.offset, last));
    Result<std::unique_ptr<HttpResponse>> sent = client.Send(*request, token);
    if (!sent) return unknown(std::move(check), sent.error());
    HttpResponse& response = **sent;
    const ResponseHead& head = response.head();
    if (head.statusCode != 206) {
      return unknown(std::move(check), Errorf("比对请求未得到分片：HTTP %s", head.status));
    }
    ContentRange answered = parseContentRange(head.headers.Get("Content-Range"));
    // Tested before the body is read, as another total settles the matter alone; an unknown size
    // on either side skips the test.
    if (fileSize > 0 && answered.total >= 0 && answered.total != fileSize) {
      return different(std::move(check),
                       Errorf("源站文件大小不同：原为 %d 字节，现为 %d 字节", fileSize, answered.total));
    }
    // The answer must start at the block asked for and, where it names a length, have the block's,
    // or memcmp would set bytes of different places side by side.
    if (answered.first != span.offset || (head.contentLength >= 0 && head.contentLength != span.length)) {
      return unknown(std::move(check), Errorf("比对请求 bytes=%d-%d，服务器返回 %s", span.offset, last,
                                              head.headers.Get("Content-Range")));
    }
    // Noted before the bytes are compared, so a Different result from them names this version too,
    // with the file's total as its size.
    noteVersion(check, versionOf(head.headers, answered.total));
    Result<int64_t> got = readBody(response, theirs.get(), span.length);
    if (!got) return unknown(std::move(check), got.error());
    if (*got != span.length) {
      return unknown(std::move(check), Errorf("比对数据不完整：bytes=%d-%d 只收到 %d 字节", span.offset, last, *got));
    }
    if (std::memcmp(ours.get(), theirs.get(), static_cast<size_t>(span.length)) != 0) {
      return different(std::move(check), Errorf("源站文件内容不同：字节 %d-%d 与已下载的不一致", span.offset, last));
    }
  }
  check.verdict = Sameness::Same;
  return check;
}

}  // namespace kelto
