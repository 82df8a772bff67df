#pragma once

// Draws the misbehaviour of each request a run's server receives. The draw
// depends on the run's seed and on the request itself (method, range, and how
// many times that range was asked for before), not on the order in which
// connections happen to arrive, so a rerun of the same run meets the same
// faults wherever the client asks the same things.
//
// Thread-safe: the server's connection threads call it at once.

#include <map>
#include <mutex>
#include <string>

#include "scenario.h"
#include "support/scripted_server.h"

namespace kelto::campaign {

class FaultPicker {
 public:
  explicit FaultPicker(const Scenario& scenario) : scenario_(scenario) {}

  testing::RequestFault Pick(const testing::RecordedRequest& request);
  // From now on every request is answered plainly (a server that behaves).
  void Calm();

 private:
  const Scenario& scenario_;
  std::mutex mu_;
  bool calm_ = false;                 // guarded by mu_
  std::map<std::string, int> asked_;  // times each method and range came; guarded by mu_
};

}  // namespace kelto::campaign
