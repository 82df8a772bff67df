#pragma once

// Makes the file system of a child process misbehave at a chosen moment: the
// environment that preloads io_faults/io_faults_preload.cpp into it (see
// there for the settings).
//
//   ChildProcess get(args, dir, IoFaultsEnvironment({"KELTO_KILL_AT_SAVE=3,rename"}));

#include <string>
#include <vector>

namespace kelto::testing {

// Entries for ChildProcess's `env`: the preload, the sanitizer option it
// needs, and `settings` ("NAME=value").
std::vector<std::string> IoFaultsEnvironment(const std::vector<std::string>& settings);

}  // namespace kelto::testing
