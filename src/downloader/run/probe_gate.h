#pragma once

// Probes take turns per server: a list of links from one server must not
// send every probe at once, where they would queue behind each other (in the
// server and in the client's per-host connection cap) and time out there.
// A probe is handed its turn in the order the probes arrived, and nothing
// waits meanwhile: with hundreds of links, a thread per waiting probe cost
// more than the probes.
//
// Thread-safe.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

  using Go = std::function<void(std::optional<Turn>)>;

  // Hands `go` its turn at `host` (any name of a server: scheme, host and
  // port) once it comes: on the caller's thread when there is room now,
  // else on the thread that gives a turn back. `go` gets no turn once the
  // gate is closed. It is called with no lock of the gate held.
  void Enqueue(const std::string& host, Go go);
  // Closes the gate: every waiting `go`, and every later one, gets no turn.
  void Close();

 private:
  struct Host {
    int running = 0;
    std::deque<Go> line;  // first come first
  };
  using Granted = std::vector<std::pair<Go, Turn>>;

  void release(const std::string& host);
  // Takes the turns that may go now (the limit may have been raised since
  // the last look), and forgets servers with nothing running or waiting.
  Granted grantLocked();
  static void handOut(Granted granted);

  std::function<int()> limit_;
  std::mutex mu_;  // guards hosts_ and closed_
  std::map<std::string, Host> hosts_;
  bool closed_ = false;
};

}  // namespace kelto
