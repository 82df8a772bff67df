#include "downloader/run/probe_gate.h"

#include <algorithm>

namespace kelto {

namespace {
constexpr int kMaxProbesPerHost = 16;
constexpr int kProbesAhead = 3;  // ready beside the running downloads
}  // namespace

int probesPerHost(int downloadSlots) { return std::clamp(downloadSlots + kProbesAhead, 1, kMaxProbesPerHost); }

ProbeGate::Turn::~Turn() {
  if (gate_ != nullptr) gate_->release(host_);
}

std::optional<ProbeGate::Turn> ProbeGate::Wait(const std::string& host, const CancelToken& token) {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t ticket = nextTicket_++;
  std::condition_variable wake;
  hosts_[host].line.push_back({ticket, &wake});
  bool turn = token.WaitUntil(lock, wake, [&] {
    Host& h = hosts_[host];
    return h.line.front().ticket == ticket && h.running < limit_();
  });
  Host& h = hosts_[host];
  std::erase_if(h.line, [&](const Waiting& w) { return w.ticket == ticket; });
  if (turn) ++h.running;
  // The next in line may go now, or may be first now.
  if (!turn) tidyLocked(host);
  wakeFirstLocked();
  if (!turn) return std::nullopt;
  return Turn(this, host);
}

void ProbeGate::release(const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  --hosts_[host].running;
  tidyLocked(host);
  wakeFirstLocked();
}

void ProbeGate::wakeFirstLocked() {
  int limit = -1;
  for (auto& [name, h] : hosts_) {
    if (h.line.empty()) continue;
    if (limit < 0) limit = limit_();
    if (h.running < limit) h.line.front().wake->notify_one();
  }
}

void ProbeGate::tidyLocked(const std::string& host) {
  auto it = hosts_.find(host);
  if (it != hosts_.end() && it->second.running == 0 && it->second.line.empty()) hosts_.erase(it);
}

}  // namespace kelto
