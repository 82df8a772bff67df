// parseContentRange on any header value: a total or -1, nothing else.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "net/content_range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  int64_t total = kelto::parseContentRange(value).total;
  // No slash, no number: no total.
  if (value.find('/') == std::string_view::npos) FUZZ_CHECK(total == -1);
  return 0;
}
