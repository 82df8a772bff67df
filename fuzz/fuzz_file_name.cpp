// The file-name path of a download: a Content-Disposition value and a link
// through extractFileName, and any text through sanitizeFileName. Whatever a
// server sends, the name must stay one harmless element of the save folder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "downloader/run/naming.h"
#include "fuzz_check.h"
#include "net/content_disposition.h"
#include "net/response_head.h"

namespace {

void checkCleanName(const std::string& name) {
  FUZZ_CHECK(name != "." && name != "..");
  FUZZ_CHECK(kelto::CountCodePoints(name) <= 180);
  for (char c : name) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    FUZZ_CHECK(std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos);
  }
  if (!name.empty()) FUZZ_CHECK(name.front() != '.' && name.front() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the Content-Disposition value, the rest the link.
  size_t newline = input.find('\n');
  std::string_view disposition = input.substr(0, newline);
  std::string_view link = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  (void)kelto::ParseContentDisposition(disposition);
  checkCleanName(kelto::sanitizeFileName(input));

  kelto::ResponseHead head;
  head.statusCode = 200;
  head.headers.Add("Content-Disposition", std::string(disposition));
  checkCleanName(kelto::extractFileName(head, link));
  kelto::ResponseHead bare;
  bare.finalUrl = std::string(link);
  std::string fromLink = kelto::extractFileName(bare, "http://example.invalid/");
  FUZZ_CHECK(!fromLink.empty() || !link.empty());
  checkCleanName(fromLink);
  return 0;
}
