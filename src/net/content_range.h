#pragma once

// The Content-Range header of a partial answer ("bytes first-last/total"),
// read leniently field by field: what the probe learns the file's size from
// and what a connection checks its answer's first byte against.

#include <cstdint>
#include <string_view>

namespace kelto {

struct ContentRange {
  // First byte of "bytes first-…"; -1 unless the value starts with "bytes "
  // and a decimal followed by "-".
  int64_t first = -1;
  // The complete length after the last "/"; -1 when absent, "*" or not a
  // signed 64-bit decimal integer.
  int64_t total = -1;
};

ContentRange parseContentRange(std::string_view value);

}  // namespace kelto
