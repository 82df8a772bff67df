#pragma once

// Writing a task's progress sidecar so that it never claims a byte that is
// not on the storage device: the claims are captured first, the data file is
// synced, then the sidecar is written durably (a temporary file synced,
// renamed, the folder synced). Saves of one task may overlap (the saver
// thread, a pause, the end of a run): an earlier capture never replaces a
// later one on disk, and nothing is written once the task has finished or
// was removed, so no sidecar comes back beside a finished file.

#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.h"
#include "downloader/sidecar/progress.h"
#include "downloader/task/task.h"

namespace kelto::platform {
class DataFile;
}  // namespace kelto::platform

namespace kelto {

// What one sidecar write will record, captured under the task's mutex.
struct SidecarCapture {
  Progress record;
  // The data file while a run writes it, synced before the record is
  // written; null between runs, whose ends synced it.
  std::shared_ptr<platform::DataFile> file;
  uint64_t number = 0;  // the task's count of captures when this one was taken
};

// The sidecar as it would be written now; nothing for a task that has none to
// write (never prepared, completed or canceled) or whose written bytes are
// not known to be on the device (its run's final sync is under way or
// failed). Takes the task's mutex.
std::optional<SidecarCapture> captureSidecar(Task& task);

// Makes `capture` the task's sidecar unless a later capture was written
// already or the task has finished since. Takes saveMu, then briefly mu.
// Fails with the platform's error; the previous sidecar then stays intact.
Result<void> writeSidecar(Task& task, const SidecarCapture& capture);

// captureSidecar, then writeSidecar; a failure is logged, and the previous
// sidecar stays.
void saveSidecar(Task& task);

// Deletes the sidecar and marker of a task that has finished or was removed
// (its status says so already); saves under way write nothing after this.
void removeSidecar(Task& task);

}  // namespace kelto
