#pragma once

// What kelto-get prints about its tasks. On a terminal: one live line per
// task, redrawn in place. Otherwise: a plain line per task whenever its status
// changes, and every few seconds while it downloads.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "downloader/task/task_snapshot.h"

namespace kelto {

// "name  45.2%  120.0 MB/256.0 MB  35.2 MB/s  剩余 00:04  下载中"; the name
// is cut or padded to `nameWidth` code points.
std::string TaskLine(const TaskSnapshot& task, size_t nameWidth);

// "name：重试 2 次，拆分 5 次，减少连接 1 次": how a download went, for -v.
std::string TaskSummary(const TaskSnapshot& task);

class ProgressView {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressView(bool terminal) : terminal_(terminal) {}

  // Keeps the newest snapshot of each task, in the order tasks first appear.
  void Apply(const TaskSnapshot& snapshot);
  // Text to write out now (possibly empty).
  std::string Render(Clock::time_point now);

  // Every task has completed, failed or been removed.
  bool AllFinished() const;
  bool AnyFailed() const;
  const std::vector<TaskSnapshot>& Tasks() const { return tasks_; }

 private:
  bool terminal_;
  std::vector<TaskSnapshot> tasks_;
  size_t linesDrawn_ = 0;  // terminal: lines of the previous redraw
  struct Printed {
    Status status;
    Clock::time_point at;
  };
  std::map<std::string, Printed> printed_;  // plain output: last line per task
};

}  // namespace kelto
