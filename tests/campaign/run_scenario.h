#pragma once

// Plays one scenario: a scripted server with the run's file and faults, and
// kelto-get run against it again and again as the scenario says (paused,
// cancelled, killed, rerun), each run judged as it ends; a run that ends
// failed is followed by one more with a server that behaves, which must
// finish the file.

#include <chrono>
#include <string>

#include "scenario.h"

namespace kelto::campaign {

struct RunSettings {
  std::string keltoGet;  // the program under test
  std::string workDir;   // each scenario gets folders of its own below it
  // The longest one run of kelto-get may take before it counts as hung.
  std::chrono::seconds bound{120};
};

struct Verdict {
  enum class Kind {
    Complete,       // the right bytes, reported complete
    FailedClearly,  // failed with a clear message; a server that behaves then finished it
    Wrong,          // anything a user must never see
    Hung,           // a run of kelto-get outlived its bound
  };
  Kind kind = Kind::Wrong;
  std::string detail;  // what went wrong, for Wrong and Hung
  std::string story;   // each run of kelto-get and how it ended: "kill:137 pause:130 run:0"
  std::string folder;  // the scenario's folder (kept for Wrong and Hung)
};

Verdict RunScenario(const Scenario& scenario, const RunSettings& settings);

}  // namespace kelto::campaign
