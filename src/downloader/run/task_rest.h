#pragma once

// The ways a task's run comes to rest: paused (its sidecar kept), failed
// (with its error), completed (sidecar gone), or removed by a cancel (the
// engine's part, through the context). `run` is the task's runGen when the
// run was started: a run that a newer one has replaced changes nothing.

#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.h"
#include "downloader/run/run_context.h"
#include "downloader/task/task.h"

namespace kelto {

// A run that stopped before it downloaded: removed after a cancel, else paused.
void finalizeStopped(const RunContext& ctx, const std::shared_ptr<Task>& task, uint64_t run);
void finalizePaused(const RunContext& ctx, const std::shared_ptr<Task>& task, uint64_t run);
// Without an error the task fails with "未知错误".
void failTask(const RunContext& ctx, const std::shared_ptr<Task>& task, std::optional<Error> err, uint64_t run);
void finishTask(const RunContext& ctx, const std::shared_ptr<Task>& task, uint64_t run);

}  // namespace kelto
