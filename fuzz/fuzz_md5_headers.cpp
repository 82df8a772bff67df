// md5FromHeaders on any set of header lines ("Name: value", one a line): a
// digest is 32 lower-case hex digits from one of the five known headers, or
// there is none.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "downloader/digest.h"
#include "fuzz_check.h"
#include "net/response_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kelto::Headers headers;
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.Add(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  kelto::HeaderDigest digest = kelto::md5FromHeaders(headers);
  if (digest.md5.empty()) {
    FUZZ_CHECK(digest.source.empty());
    return 0;
  }
  FUZZ_CHECK(kelto::isHex32(digest.md5));
  for (char c : digest.md5) FUZZ_CHECK(!(c >= 'A' && c <= 'F'));
  FUZZ_CHECK(digest.source == "Content-MD5" || digest.source == "X-Checksum-Md5" ||
             digest.source == "X-Amz-Meta-Md5chksum" || digest.source == "X-Goog-Hash" || digest.source == "ETag");
  FUZZ_CHECK(headers.Find(digest.source) != nullptr);
  return 0;
}
