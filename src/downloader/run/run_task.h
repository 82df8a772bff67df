#pragma once

// One run of a task, from an accepted Start to its next resting state: a
// download slot, the data file, the transfer (started over where the file
// on the server changed), the flush, and the outcome: paused, failed,
// verified and completed, or removed.

#include <cstdint>
#include <memory>

#include "downloader/run/run_context.h"
#include "downloader/task/task.h"

namespace kelto {

// `run` is the task's runGen when the run was started; every step that
// changes the task does nothing once a newer run has been started. Runs on a
// thread of its own; the previous run of the task, if still ending, finishes
// first.
void runTask(const RunContext& ctx, const std::shared_ptr<Task>& task, uint64_t run);

}  // namespace kelto
