#pragma once

// Test content whose bytes differ from place to place, so that a piece
// written at a wrong offset shows. The same size and seed give the same bytes.

#include <cstdint>
#include <string>

namespace kelto::testing {

inline std::string PatternBytes(size_t size, uint32_t seed = 12345) {
  std::string out(size, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace kelto::testing
