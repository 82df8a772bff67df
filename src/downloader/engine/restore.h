#pragma once

// Tasks that come back after a restart, built from what was kept: the
// sidecar of an unfinished download, or an entry of the window's list
// (completed, failed or unfinished, in any folder). The tasks built here
// have no identifier yet; the engine registers them.

#include <memory>
#include <string>

#include "downloader/engine/restore_request.h"
#include "downloader/sidecar/progress.h"
#include "downloader/task/task.h"

namespace kelto {

// A paused task from a sidecar; nullptr when its ranges are unusable.
std::shared_ptr<Task> taskFromProgress(Progress record);
// The task a list's entry describes. An unfinished download continues from
// the sidecar beside its data file; without one it comes back failed, saying
// so.
std::shared_ptr<Task> restoredTask(const RestoreRequest& r);
// Deletes the sidecar and marker of `filePath`, ignoring failures.
void removeSidecarOf(const std::string& filePath);
// A task no run, probe or check is busy with.
bool atRest(const Task& task);

}  // namespace kelto
