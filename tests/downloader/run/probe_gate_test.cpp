#include "downloader/run/probe_gate.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelto {
namespace {

// Probes that keep their turns until told to end, in the order given.
struct Probes {
  std::vector<std::string> started;  // names, in the order their turns came
  std::vector<std::string> refused;  // got no turn
  std::vector<std::unique_ptr<ProbeGate::Turn>> turns;

  ProbeGate::Go go(const std::string& name) {
    return [this, name](std::optional<ProbeGate::Turn> turn) {
      if (!turn) {
        refused.push_back(name);
        return;
      }
      started.push_back(name);
      turns.push_back(std::make_unique<ProbeGate::Turn>(std::move(*turn)));
    };
  }
  // Ends the probe that started `i`-th.
  void end(size_t i) { turns.at(i).reset(); }
};

TEST(ProbeGateTest, TurnsComeInOrderOfArrivalWithinTheLimitPerServer) {
  int limit = 2;
  ProbeGate gate([&] { return limit; });
  Probes probes;
  for (const char* name : {"a1", "a2", "a3", "a4", "a5"}) gate.Enqueue("http://a", probes.go(name));
  gate.Enqueue("http://b", probes.go("b1"));
  EXPECT_EQ(probes.started, (std::vector<std::string>{"a1", "a2", "b1"})) << "another server has turns of its own";

  probes.end(1);  // a2
  EXPECT_EQ(probes.started, (std::vector<std::string>{"a1", "a2", "b1", "a3"}));
  limit = 4;  // a raise is seen at the next change
  probes.end(2);  // b1
  EXPECT_EQ(probes.started, (std::vector<std::string>{"a1", "a2", "b1", "a3", "a4", "a5"}));

  gate.Enqueue("http://a", probes.go("a6"));
  gate.Enqueue("http://a", probes.go("a7"));
  EXPECT_EQ(probes.started.size(), 6u);
  gate.Close();
  EXPECT_EQ(probes.refused, (std::vector<std::string>{"a6", "a7"}));
  gate.Enqueue("http://c", probes.go("c1"));
  EXPECT_EQ(probes.refused.back(), "c1") << "a closed gate gives no turn";
  probes.turns.clear();
}

}  // namespace
}  // namespace kelto
