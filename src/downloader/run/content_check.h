#pragma once

// Whether a server holds the same file as the bytes a download already has,
// told by the bytes themselves: a few blocks spread over what the task holds
// are fetched from the server, without If-Range, and compared with the data
// file. Used when validators cannot say it: a mirror or a node of a pool that
// names the same file with its own ETag or date, a resume without a strong
// validator, a link the user replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "downloader/plan/chunk.h"
#include "downloader/run/file_version.h"
#include "net/http_client.h"

namespace kelto {

// At most this many blocks are compared, each of up to kCheckBlockMax bytes
// (kCheckBlockMin or more when the task holds that much).
inline constexpr int kCheckBlocks = 4;
inline constexpr int64_t kCheckBlockMin = 16384;
inline constexpr int64_t kCheckBlockMax = 65536;

struct ByteSpan {
  int64_t offset = 0;
  int64_t length = 0;
  bool operator==(const ByteSpan&) const = default;
};

// The blocks to compare: spread over the bytes the plan's ranges hold (from
// each range's start, its counter's worth), the first at the start of what is
// held and the last at its end, each inside one range's held part. Empty when
// nothing is held.
std::vector<ByteSpan> heldBlocks(const RangePlan& plan);

enum class Sameness {
  Same,       // every block compared equal
  Different,  // a block differs, or the server names another size
  Unknown,    // nothing held, or no usable answer (error, status, no ranges)
};

struct ContentCheck {
  Sameness verdict = Sameness::Unknown;
  // The validators the server's answers named (each version once, in the
  // order seen), with the size they named: the versions whose bytes were
  // compared. A pool may answer from several nodes.
  std::vector<FileVersion> seen;
  // Different: how the bytes differ; Unknown: why the server could not tell.
  std::optional<Error> why;
};

// Compares the blocks of heldBlocks(plan) of the data file at `dataPath` with
// the same bytes fetched from `location`, one ranged GET per block, stopping
// at the first difference. `fileSize` is the size the task knows (-1 or 0:
// unknown); an answer naming another total is of another file. Bound to
// `token`; `session` goes on every request. Safe to call from several threads
// at once.
ContentCheck compareHeldBytes(HttpClient& client, const std::string& location, const std::string& dataPath,
                              const RangePlan& plan, int64_t fileSize, const CancelToken& token,
                              const RequestSession& session = {});

}  // namespace kelto
