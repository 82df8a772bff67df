// parseContentRangeTotal on any header value: a total or -1, nothing else.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "downloader/probe.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  int64_t total = kelto::parseContentRangeTotal(value);
  // No slash, no number: no total.
  if (value.find('/') == std::string_view::npos) FUZZ_CHECK(total == -1);
  return 0;
}
