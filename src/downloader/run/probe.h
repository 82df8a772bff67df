#pragma once

// What the engine asks a server before it plans a download: size, range
// support, file name and advertised digest, learned with a HEAD and, when that
// leaves something open, a one-byte ranged GET.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "net/expected_digest.h"
#include "net/http_client.h"

namespace kelto {

// Time limit of one probe, both requests together.
inline constexpr auto kProbeTimeout = std::chrono::seconds(30);

struct probeResult {
  std::string FileName;  // cleaned; may be empty
  int64_t Size = -1;     // -1 while undetermined
  bool SupportsRange = false;
  ExpectedDigest Digest;  // the whole file's digest the server advertised; empty if none
  // Strong validators of the version probed (FileVersion), or empty.
  std::string ETag;
  std::string LastModified;
  bool LastModifiedStrong = false;  // FileVersion::lastModifiedStrong
  // Where the link led, after its redirects: the address of the answer the
  // rest was learned from; empty when unknown.
  std::string Location;
};

// Sets "User-Agent", "Accept: */*" and "Accept-Encoding: identity".
void setCommonHeaders(HttpRequest& request);

// True when the lower-cased value contains "bytes".
bool headerHasBytes(std::string_view value);

// Probes `link` with at most two requests bound to `token`. Above 0,
// `deadline` is the time both requests have together, counted from the first
// one going out: the wait for a connection does not count. Safe to call from
// several threads at once.
// `session` goes on both requests.
Result<probeResult> probeHTTP(const CancelToken& token, HttpClient& client, const std::string& link,
                              const RequestSession& session = {},
                              std::chrono::steady_clock::duration deadline = {});

}  // namespace kelto
