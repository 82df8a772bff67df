#pragma once

// Probes take turns per server: a list of links from one server must not
// send every probe at once, where they would queue behind each other (in the
// server and in the client's per-host connection cap) and time out there.
// A probe waits here for its turn, in the order the probes arrived.
//
// Thread-safe. Each waiting probe has a wake-up of its own, and only the
// first in line at a server with room is woken: hundreds of links from one
// server otherwise all woke at every probe's end.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancel.h"

namespace kelto {

// Probes one server may have at once: the downloads that may run at once
// and a few more, so that the next ones are ready when a slot frees; 16 at
// most.
int probesPerHost(int downloadSlots);

class ProbeGate {
 public:
  // `limit` is asked for the probes per host allowed now.
  explicit ProbeGate(std::function<int()> limit) : limit_(std::move(limit)) {}

  // A probe's turn at a server; gives it back when destroyed.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : gate_(other.gate_), host_(std::move(other.host_)) { other.gate_ = nullptr; }
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    friend class ProbeGate;
    Turn(ProbeGate* gate, std::string host) : gate_(gate), host_(std::move(host)) {}
    ProbeGate* gate_;
    std::string host_;
  };

  // Waits for a turn at `host` (any name of a server: scheme, host and port);
  // nothing when `token` ends first.
  std::optional<Turn> Wait(const std::string& host, const CancelToken& token);

 private:
  struct Waiting {
    uint64_t ticket;
    std::condition_variable* wake;
  };
  struct Host {
    int running = 0;
    std::deque<Waiting> line;  // the probes waiting, first come first
  };
  void release(const std::string& host);
  // Forgets a host that has nothing running and nobody waiting.
  void tidyLocked(const std::string& host);
  // Wakes the first in line at every server with room for a probe (the
  // limit may have been raised since the last look).
  void wakeFirstLocked();

  std::function<int()> limit_;
  std::mutex mu_;  // guards hosts_
  std::map<std::string, Host> hosts_;
  uint64_t nextTicket_ = 0;
};

}  // namespace kelto
