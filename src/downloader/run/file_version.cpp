/*
 * Reduces an answer's headers to a FileVersion and compares two such versions. versionOf relies on
 * strongETag and strongDate to sort strong validators from weak ones; ifRangeValue and
 * versionChange then work on the stored result. The functions use their arguments alone and share
 * no state.
 */
#include "downloader/run/file_version.h"

#include <chrono>

#include "base/format.h"
#include "base/strings.h"
#include "net/http_date.h"

namespace kelto {

std::string strongETag(const Headers& headers) {
  std::string etag(TrimAsciiSpace(headers.Get("ETag")));
  // A weak tag begins with W, so the opening-quote test drops it. The length test stops a lone
  // quote from passing as both front and back.
  if (etag.size() < 2 || etag.front() != '"' || etag.back() != '"') return {};
  return etag;
}

FileVersion versionOf(const Headers& headers, int64_t size) {
  FileVersion version;
  version.size = size;
  version.etag = strongETag(headers);
  version.lastModified = std::string(TrimAsciiSpace(headers.Get("Last-Modified")));
  version.lastModifiedStrong = strongDate(version.lastModified, headers.Get("Date"));
  return version;
}

bool strongDate(std::string_view lastModified, std::string_view date) {
  std::optional<std::chrono::system_clock::time_point> modified = ParseHttpDate(lastModified);
  std::optional<std::chrono::system_clock::time_point> answered = ParseHttpDate(date);
  // With equal times the difference is 0 s and the date is weak; 12:00:04 against 12:00:05 is
  // strong.
  return modified && answered && *answered - *modified >= std::chrono::seconds(1);
}

std::string ifRangeValue(const FileVersion& known) {
  if (!known.etag.empty()) return known.etag;
  return known.lastModifiedStrong ? known.lastModified : std::string();
}

std::optional<Error> versionChange(const FileVersion& known, const FileVersion& seen) {
  if (known.size > 0 && seen.size >= 0 && seen.size != known.size) {
    return Errorf("源站文件大小已改变：原为 %d 字节，现为 %d 字节", known.size, seen.size);
  }
  if (!known.etag.empty() && !seen.etag.empty()) {
    // Equal tags settle the matter before the dates are looked at, so a date that moved under the
    // same tag is no change.
    if (known.etag == seen.etag) return std::nullopt;
    return Errorf("源站文件已改变：ETag 原为 %s，现为 %s", known.etag, seen.etag);
  }
  if (!known.lastModified.empty() && !seen.lastModified.empty() && known.lastModified != seen.lastModified) {
    return Errorf("源站文件已改变：Last-Modified 原为 %s，现为 %s", known.lastModified, seen.lastModified);
  }
  return std::nullopt;
}

}  // namespace kelto
