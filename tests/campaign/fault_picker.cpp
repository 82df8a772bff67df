/*
 * Chooses how a test server misbehaves for each request. Pick builds a key from the method, the
 * range and how often that pair came before, then derives numbered draws from the key and the
 * scenario's seed; these decide whether there is a fault, which kind and how large. No random
 * generator state is kept, only the counters and the calm flag, both under the mutex. After Calm,
 * Pick returns faults with nothing set.
 */
#include "fault_picker.h"

#include <algorithm>
#include <string_view>

namespace kelto::campaign {

namespace {

constexpr int64_t KiB = 1024;

// FNV-1a: the same on every platform and library.
uint64_t hashOf(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : text) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
  return h;
}

// A number from 0 to 1 for draw `what` of the request keyed `key`.
double uniform(uint64_t seed, uint64_t key, uint64_t what) {
  // Keeping the top 53 bits and dividing by 2^53 is exact in a double and stays below 1, so a draw
  // times a count is always a valid index.
  return static_cast<double>(Mix(seed ^ Mix(key ^ Mix(what))) >> 11) / static_cast<double>(1ull << 53);
}

// Body bytes the request asked for, as far as its Range tells; `size` without one.
int64_t askedLength(const testing::RecordedRequest& request, int64_t size) {
  std::optional<std::string> range = request.Header("Range");
  int64_t from = request.AskedFrom();
  if (!range) return size;
  size_t dash = range->find('-');
  // An open range such as "bytes=100-" runs to the end of the file. A closed one such as
  // "bytes=100-199" gives 199 - 100 + 1 = 100. Both results are kept at 1 or more.
  if (dash == std::string::npos || dash + 1 == range->size()) return std::max<int64_t>(1, size - from);
  return std::max<int64_t>(1, std::stoll(range->substr(dash + 1)) - from + 1);
}

}  // namespace

void FaultPicker::Calm() {
  std::lock_guard<std::mutex> lock(mu_);
  calm_ = true;
}

testing::RequestFault FaultPicker::Pick(const testing::RecordedRequest& request) {
  const std::string what = request.method + " " + request.Header("Range").value_or("whole");
  int nth;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (calm_) return {};
    // Counting repeats gives a retry of the same range new draws, so a fault does not have to
    // return for ever.
    nth = asked_[what]++;
  }
  const uint64_t key = hashOf(what + "#" + std::to_string(nth));
  auto draw = [&](uint64_t n) { return uniform(scenario_.seed, key, n); };

  testing::RequestFault fault;
  const bool head = request.method == "HEAD";
  // HEAD requests fail half as often: a rate of 0.2 becomes 0.1 for them.
  if (draw(1) >= scenario_.faultRate * (head ? 0.5 : 1.0)) return fault;
  std::vector<Misbehaviour> allowed = scenario_.misbehaviours;
  if (head) {
    // A HEAD answer has no body, so the kinds that cut, stall or extend one are dropped.
    std::erase_if(allowed, [](Misbehaviour m) { return m != Misbehaviour::Reset && m != Misbehaviour::Refuse; });
    if (allowed.empty()) return fault;
  }
  const Misbehaviour m = allowed[static_cast<size_t>(draw(2) * static_cast<double>(allowed.size()))];
  const int64_t length = askedLength(request, scenario_.size);
  // An offset from 0 to length - 1, so the fault falls before the end of the bytes asked for.
  const int64_t somewhere = static_cast<int64_t>(draw(3) * static_cast<double>(length));
  switch (m) {
    case Misbehaviour::Reset:
      if (draw(4) < 0.3) {
        fault.reset = true;
      } else {
        fault.resetAfter = somewhere;
      }
      break;
    case Misbehaviour::Silence: fault.stallAfter = somewhere; break;
    case Misbehaviour::Refuse: {
      fault.refuseStatus = draw(4) < 0.5 ? 503 : 429;
      // The empty text stands twice, so two refusals in five on average carry no waiting time.
      const char* waits[] = {"", "", "0", "1", "2"};
      fault.retryAfter = waits[static_cast<size_t>(draw(5) * 5)];
      break;
    }
    case Misbehaviour::WholeAnswer: fault.ignoreRange = true; break;
    case Misbehaviour::CutBody: fault.cutAfter = somewhere; break;
    // From 1 byte to 64 KiB too many; the added 1 keeps the overrun from being zero.
    case Misbehaviour::PastTheRange: fault.overrun = 1 + static_cast<int64_t>(draw(4) * 64 * KiB); break;
    // From 256 KiB up to just under 2048 KiB.
    case Misbehaviour::Slow: fault.rate = 256 * KiB + static_cast<int64_t>(draw(4) * 1792 * KiB); break;
  }
  return fault;
}

}  // namespace kelto::campaign
