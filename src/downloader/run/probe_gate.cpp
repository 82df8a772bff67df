/*
 * Counts the running probes of each server and queues the rest. Arrivals and returned turns both
 * make a pass over all servers under the lock, then call the granted callbacks after unlocking. A
 * turn points back to its gate, so the gate must outlive it.
 */
#include "downloader/run/probe_gate.h"

#include <algorithm>

namespace kelto {

namespace {
constexpr int kMaxProbesPerHost = 16;
constexpr int kProbesAhead = 3;  // ready beside the running downloads
}  // namespace

// 5 slots give 8 probes, 20 give 16.
int probesPerHost(int downloadSlots) { return std::clamp(downloadSlots + kProbesAhead, 1, kMaxProbesPerHost); }

// A moved-from turn has no gate, so each grant is given back once.
ProbeGate::Turn::~Turn() {
  if (gate_ != nullptr) gate_->release(host_);
}

void ProbeGate::Enqueue(const std::string& host, Go go) {
  Granted granted;
  bool closed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed = closed_;
    if (!closed) {
      hosts_[host].line.push_back(std::move(go));
      granted = grantLocked();
    }
  }
  if (closed) {
    // Still callable, since it is moved only into an open gate's line.
    go(std::nullopt);
    return;
  }
  handOut(std::move(granted));
}

void ProbeGate::Close() {
  std::vector<Go> waiting;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    for (auto& [name, h] : hosts_) {
      for (Go& go : h.line) waiting.push_back(std::move(go));
      h.line.clear();
    }
    // Servers with running probes stay, as their turns are yet to be counted down.
    std::erase_if(hosts_, [](const auto& entry) { return entry.second.running == 0; });
  }
  for (Go& go : waiting) go(std::nullopt);
}

void ProbeGate::release(const std::string& host) {
  Granted granted;
  {
    std::lock_guard<std::mutex> lock(mu_);
    --hosts_[host].running;
    granted = grantLocked();
  }
  handOut(std::move(granted));
}

ProbeGate::Granted ProbeGate::grantLocked() {
  Granted granted;
  int limit = -1;
  for (auto it = hosts_.begin(); it != hosts_.end();) {
    Host& h = it->second;
    // Called with the lock held, so it must not call back into the gate.
    if (!h.line.empty() && limit < 0) limit = limit_();
    while (!h.line.empty() && h.running < limit) {
      ++h.running;
      granted.emplace_back(std::move(h.line.front()), Turn(this, it->first));
      h.line.pop_front();
    }
    if (h.running == 0 && h.line.empty()) {
      it = hosts_.erase(it);
    } else {
      ++it;
    }
  }
  return granted;
}

void ProbeGate::handOut(Granted granted) {
  // Runs unlocked because a callback may drop its turn at once, which locks again in release.
  for (auto& [go, turn] : granted) go(std::move(turn));
}

}  // namespace kelto
