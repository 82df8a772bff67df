#include "support/body_sender.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace kelto::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Unpaced bodies go out in large writes, as a file server's would; paced
// ones in pieces of about 20 ms each, so that a slow rate stays smooth.
constexpr size_t kUnpacedPiece = 256 * 1024;
constexpr size_t kLargestPacedPiece = 64 * 1024;
constexpr size_t kSmallestPacedPiece = 1024;
constexpr int64_t kPacedPiecesPerSecond = 50;

size_t pieceSize(int64_t bytesPerSecond) {
  if (bytesPerSecond <= 0) return kUnpacedPiece;
  return std::clamp(static_cast<size_t>(bytesPerSecond / kPacedPiecesPerSecond), kSmallestPacedPiece,
                    kLargestPacedPiece);
}

void appendPiece(std::string& out, std::string_view piece, bool chunked) {
  if (!chunked) {
    out += piece;
    return;
  }
  char sizeLine[32];
  std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", piece.size());
  out += sizeLine;
  out += piece;
  out += "\r\n";
}

}  // namespace

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

BodyEnd SendBody(int fd, std::string head, const BodyPlan& plan, const BodyHooks& hooks) {
  const size_t total = plan.bytes.size();
  const size_t end = std::min(total, plan.stopAt);
  const size_t piece = pieceSize(plan.bytesPerSecond);
  size_t stallAt = plan.stallAt;

  // `out` collects what goes out in one write, as servers send a head and
  // the start of its body together; `pending` is its count of body bytes.
  std::string out = std::move(head);
  size_t pending = 0;
  auto flush = [&] {
    if (!out.empty() && hooks.beforeWrite) hooks.beforeWrite();
    if (!out.empty() && !SendAll(fd, out)) return false;
    if (pending > 0) hooks.sent(pending);
    out.clear();
    pending = 0;
    return true;
  };

  // The pace counts from the first byte and starts again after a stall: a
  // silent spell earns no burst.
  Clock::time_point paceStart = Clock::now();
  size_t pacedFrom = 0;
  size_t sent = 0;
  for (;;) {
    if (sent == stallAt) {
      stallAt = SIZE_MAX;
      if (!flush() || !hooks.stall()) return BodyEnd::Broken;
      paceStart = Clock::now();
      pacedFrom = sent;
      continue;
    }
    if (sent == end) break;
    size_t n = std::min({piece, end - sent, stallAt > sent ? stallAt - sent : piece});
    if (plan.bytesPerSecond > 0) {
      std::chrono::duration<double> ahead(static_cast<double>(sent - pacedFrom) /
                                          static_cast<double>(plan.bytesPerSecond));
      Clock::time_point due = paceStart + std::chrono::duration_cast<Clock::duration>(ahead);
      if (due > Clock::now() && !hooks.waitUntil(due)) return BodyEnd::Broken;
    }
    appendPiece(out, plan.bytes.substr(sent, n), plan.chunked);
    pending += n;
    sent += n;
    // The last piece goes out below, together with the answer's end.
    if (sent == total && stallAt != total) break;
    if (!flush()) return BodyEnd::Broken;
  }
  if (sent < total) return flush() ? BodyEnd::Stopped : BodyEnd::Broken;
  if (plan.chunked) out += "0\r\n\r\n";
  // Counted first: a peer that has the whole answer may read the count.
  if (pending > 0) hooks.sent(pending);
  pending = 0;
  if (hooks.beforeLastWrite) hooks.beforeLastWrite();
  return flush() ? BodyEnd::Complete : BodyEnd::Broken;
}

}  // namespace kelto::testing
