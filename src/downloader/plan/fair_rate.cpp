/*
 * Splits a byte rate among shares with one token bucket each, driven wholly by the times passed
 * in. Calls that change the state first run refill, which pours in the flow since last_ under the
 * rate and share count valid until then. Ask queues a request, Serve turns queued requests into
 * grants paid from the bucket, and GiveBack returns unused bytes. Due predicts from the state at
 * last_ when a share's first request can be paid, so that a caller can wait until then and call
 * Serve again.
 */
#include "downloader/plan/fair_rate.h"

#include <algorithm>
#include <cmath>

namespace kelto {

namespace {
constexpr int64_t kMinGrant = 4 * 1024;
constexpr int64_t kMaxGrant = 256 * 1024;
constexpr double kGrantsPerSecond = 16;
// Bytes counted as there although rounding left them a hair short.
constexpr double kRoundingSlack = 1e-6;
}  // namespace

FairRate::FairRate(int64_t bytesPerSecond, Clock::time_point now) : rate_(bytesPerSecond), last_(now) {}

double FairRate::bucketSize() const {
  if (rate_ <= 0 || shares_.empty()) return 0;
  // At least a byte, so that a rate below one byte a second per download
  // still grants.
  return std::max(1.0, static_cast<double>(rate_) / static_cast<double>(shares_.size()));
}

int64_t FairRate::GrantSize() const {
  double part = bucketSize();
  // At 1,000,000 bytes a second and four shares, a part is 250,000 and the grant 15,625. At 2,000
  // and one share, 125 is raised to 4,096; the next line cuts that to 2,000, since the bucket
  // could never pay more.
  int64_t size = std::clamp(static_cast<int64_t>(part / kGrantsPerSecond), kMinGrant, kMaxGrant);
  return std::max<int64_t>(1, std::min(size, static_cast<int64_t>(part)));
}

int64_t FairRate::grantFor(const Request& request) const { return std::min(request.want, GrantSize()); }

void FairRate::refill(Clock::time_point now) {
  if (now <= last_) return;
  double flow = std::chrono::duration<double>(now - last_).count() * static_cast<double>(rate_);
  // Moves on even without a limit, so that unlimited time isn't poured in later at a new rate.
  last_ = now;
  if (rate_ <= 0) return;
  const double size = bucketSize();
  // Equal parts to the buckets that have room; a bucket that fills passes
  // the rest of its part on. Filling those with the least room first lets
  // one pass do it.
  std::vector<Share*> open;
  for (auto& [id, share] : shares_) {
    if (share.tokens < size) open.push_back(&share);
  }
  std::sort(open.begin(), open.end(), [](const Share* a, const Share* b) { return a->tokens > b->tokens; });
  size_t left = open.size();
  for (Share* share : open) {
    // With size 100, buckets at 90 and 0 and a flow of 60, the first is offered 30 but takes 10,
    // and the second gets the remaining 50.
    double give = std::min(flow / static_cast<double>(left), size - share->tokens);
    share->tokens = std::min(size, share->tokens + give);
    flow -= give;
    --left;
  }
}

void FairRate::SetRate(int64_t bytesPerSecond, Clock::time_point now) {
  refill(now);
  rate_ = bytesPerSecond;
  const double size = bucketSize();
  for (auto& [id, share] : shares_) share.tokens = std::min(share.tokens, size);
}

FairRate::ShareId FairRate::AddShare(Clock::time_point now) {
  refill(now);
  ShareId id = nextShare_++;
  shares_[id] = Share{};
  // Every bucket's size shrank: none may hold more than its new part.
  const double size = bucketSize();
  for (auto& [other, share] : shares_) share.tokens = std::min(share.tokens, size);
  return id;
}

void FairRate::RemoveShare(ShareId share, Clock::time_point now) {
  refill(now);
  shares_.erase(share);
}

FairRate::Ticket FairRate::Ask(ShareId share, int64_t want, Clock::time_point now) {
  refill(now);
  Ticket ticket = nextTicket_++;
  auto it = shares_.find(share);
  // For an unknown share the ticket is still issued but not queued: Serve never grants it and Due
  // answers time_point::max().
  if (it != shares_.end()) it->second.waiting.push_back(Request{ticket, std::max<int64_t>(1, want)});
  return ticket;
}

void FairRate::Withdraw(Ticket ticket, Clock::time_point now) {
  refill(now);
  for (auto& [id, share] : shares_) {
    std::erase_if(share.waiting, [ticket](const Request& r) { return r.ticket == ticket; });
  }
}

std::vector<FairRate::Grant> FairRate::Serve(Clock::time_point now) {
  refill(now);
  std::vector<Grant> grants;
  for (auto& [id, share] : shares_) {
    while (!share.waiting.empty()) {
      const Request& first = share.waiting.front();
      if (rate_ <= 0) {
        grants.push_back(Grant{first.ticket, id, first.want});
      } else {
        int64_t bytes = grantFor(first);
        // Stops at the first request the bucket can't pay, so that a smaller one behind it can't
        // overtake.
        if (share.tokens + kRoundingSlack < static_cast<double>(bytes)) break;
        share.tokens = std::max(0.0, share.tokens - static_cast<double>(bytes));
        grants.push_back(Grant{first.ticket, id, bytes});
      }
      share.waiting.pop_front();
    }
  }
  return grants;
}

void FairRate::GiveBack(ShareId share, int64_t bytes, Clock::time_point now) {
  refill(now);
  auto it = shares_.find(share);
  if (it == shares_.end() || bytes <= 0 || rate_ <= 0) return;
  it->second.tokens = std::min(bucketSize(), it->second.tokens + static_cast<double>(bytes));
}

std::vector<FairRate::Ticket> FairRate::FirstInLine() const {
  std::vector<Ticket> first;
  for (const auto& [id, share] : shares_) {
    if (!share.waiting.empty()) first.push_back(share.waiting.front().ticket);
  }
  return first;
}

FairRate::Ticket FairRate::First(ShareId share) const {
  auto it = shares_.find(share);
  // Tickets count from 1, so 0 is free to mean none.
  return it == shares_.end() || it->second.waiting.empty() ? 0 : it->second.waiting.front().ticket;
}

FairRate::Clock::time_point FairRate::Due(Ticket ticket) const {
  const Share* mine = nullptr;
  for (const auto& [id, share] : shares_) {
    if (!share.waiting.empty() && share.waiting.front().ticket == ticket) mine = &share;
  }
  if (mine == nullptr) return Clock::time_point::max();
  if (rate_ <= 0) return last_;
  double need = static_cast<double>(grantFor(mine->waiting.front())) - mine->tokens;
  if (need <= kRoundingSlack) return last_;
  // The flow is shared by the buckets that have room; this one has.
  const double size = bucketSize();
  auto open = std::count_if(shares_.begin(), shares_.end(), [size](const auto& s) { return s.second.tokens < size; });
  // Two buckets with room at 1,000 bytes a second get 500 each, so a need of 500 takes 1 second.
  // Rounding up to a whole nanosecond keeps the due time from falling before the bytes are there.
  double seconds = need * static_cast<double>(std::max<std::ptrdiff_t>(open, 1)) / static_cast<double>(rate_);
  return last_ + std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(seconds * 1e9)));
}

}  // namespace kelto
