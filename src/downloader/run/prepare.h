#pragma once

// Preparing a task from a probe of its link: its file name and path, a plan
// of ranges (continuing an earlier attempt's sidecar at that path when it is
// of the same file), its sidecar template, and a start if one was asked for.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "downloader/run/probe.h"
#include "downloader/run/probe_gate.h"
#include "downloader/run/run_context.h"
#include "downloader/sidecar/progress.h"
#include "downloader/task/task.h"
#include "platform/files.h"

namespace kelto {

// Where preparation meets the engine's registry.
struct Preparation {
  const RunContext& ctx;
  CancelToken engineEnding;  // ends the probe early when the engine goes away
  // Held from choosing a task's data file path until the task has published
  // it, so that no two tasks choose the same file. Taken before any task's
  // mutex, never while holding one.
  std::mutex& pathsMu;
  // True when a registered task other than `self` that is not canceled
  // writes to `path`.
  std::function<bool(const std::string& path, const Task* self)> pathTaken;
  // Starts the task (by its identifier): a start asked for while it probed.
  std::function<void(const std::string& id)> start;
};

// The server whose probe turns a link's probe takes (ProbeGate).
std::string ProbeServerOf(const std::string& url);

// Probes the task's link with its turn at the server and prepares the task;
// on a failed probe, or without a turn (the engine going away), the task
// fails with the error. Runs on a thread of its own.
void probeAndPrepare(const Preparation& prep, const std::shared_ptr<Task>& task,
                     std::optional<ProbeGate::Turn> turn);

// Whether the sidecar `saved`, found at the path chosen for `url`, can be
// continued: the bytes held are of the version the server has now (the same
// link, size, validators and advertised digest, ranges on both sides), and
// the data file beside it (`data`) holds some of them.
bool canContinue(const Progress& saved, const std::string& url, const probeResult& probe,
                 const Result<platform::FileInfo>& data);

// Remaining time at the nominal rate of 1.5 MiB/s per connection, capped at
// 99 h; 0 when nothing remains or there are no connections. Nanoseconds.
int64_t estimateDuration(int64_t size, int64_t downloaded, int connections);
// Whole seconds from a sidecar as nanoseconds; a hostile or broken value is
// clamped instead of overflowing.
int64_t secondsToNanos(int64_t seconds);

}  // namespace kelto
