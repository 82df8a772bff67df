#pragma once

// What a task's preparation and run need from the engine that owns the task:
// the connections and limits every download shares, and where the task's
// news goes. The engine outlives every preparation and run it starts.

#include <cstdint>
#include <functional>
#include <memory>

#include "downloader/plan/host_holds.h"
#include "downloader/plan/limiter.h"
#include "downloader/plan/retry_options.h"
#include "downloader/plan/speed_limiter.h"
#include "downloader/run/download_queue.h"
#include "downloader/task/task.h"
#include "net/http_client.h"

namespace kelto {

struct RunContext {
  HttpClient& client;
  ConnLimiter& conns;
  SpeedLimiter& speed;  // shared by the transfers of all runs
  HostHolds& holds;     // Retry-After of each server, for every task
  // A run holds a slot from the end of its queueing until it has come to
  // rest; Join and Leave are called under the task's mutex.
  DownloadQueue& queue;
  int64_t perConnLimit = 0;  // bytes per second of each connection; 0: none
  RetryOptions retry;
  // Publishes the task's snapshot; the caller holds the task's mutex.
  std::function<void(Task&)> publishLocked;
  // Ends a canceled task: its files deleted, the task gone from the engine,
  // the removal announced.
  std::function<void(const std::shared_ptr<Task>&)> remove;

  // publishLocked under the task's mutex.
  void publish(Task& task) const {
    std::lock_guard<std::mutex> lock(task.mu);
    publishLocked(task);
  }
};

}  // namespace kelto
