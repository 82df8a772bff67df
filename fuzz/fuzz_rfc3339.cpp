// ParseRFC3339 on any text. A time it accepts, written back in UTC and with
// an offset, must read back as the same instant.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/time_text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelto::Result<kelto::SystemTime> parsed = kelto::ParseRFC3339(text);
  if (!parsed.ok()) return 0;
  for (int offset : {0, -(11 * 3600 + 30 * 60)}) {
    kelto::Result<kelto::SystemTime> again = kelto::ParseRFC3339(kelto::FormatRFC3339Nano(*parsed, offset));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *parsed);
  }
  return 0;
}
