#pragma once

// What a server sent for a rerun of a download, checked against what the
// rerun's progress file said was already on disk: a rerun fetches only what
// was missing. Header-only; the suites that use it link the engine.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kelto::testing {

// One answer's body: the first byte asked for (0 without a Range) and the
// number of body bytes sent.
struct SentBody {
  int64_t from = 0;
  int64_t bytes = 0;
};

// Bytes a progress file held: `count` bytes from `start` on.
struct HeldBytes {
  int64_t start = 0;
  int64_t count = 0;
};

// Expects that no body repeats a byte that was held, and that the bodies
// bring at least the rest of a file of `size` bytes. They may bring more:
// a range split between two connections has bytes sent to both (the one that
// gave up the upper half goes on until it sees its new end), and a retried
// request asks again for what a failed one had sent but not delivered. How
// much more depends on the machine's load (a quarter of a small file was
// seen under the sanitizers), so only the held bytes are a fixed line.
inline void ExpectOnlyTheRestSent(const std::vector<SentBody>& sent, const std::vector<HeldBytes>& held,
                                  int64_t size) {
  int64_t heldTotal = 0;
  for (const HeldBytes& h : held) heldTotal += h.count;
  int64_t total = 0;
  for (const SentBody& s : sent) {
    total += s.bytes;
    for (const HeldBytes& h : held) {
      EXPECT_FALSE(s.bytes > 0 && h.count > 0 && s.from < h.start + h.count && h.start < s.from + s.bytes)
          << "sent " << s.bytes << " bytes from " << s.from << " again; held " << h.count << " from " << h.start;
    }
  }
  EXPECT_GE(total, size - heldTotal) << "the rerun left bytes out";
}

}  // namespace kelto::testing
