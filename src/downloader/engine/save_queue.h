#pragma once

// The thread that writes the sidecars of downloading tasks, so that a slow
// disk (each save syncs the data file and the sidecar) delays only the saves:
// the ticker hands a task over and goes on measuring and publishing, and the
// connections never wait for it.
//
// Thread-safe. Post is called by the ticker and by Pause; the thread runs
// `save` for each task posted, in order, one at a time. A task posted again
// before its turn is saved once.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "downloader/task/task.h"

namespace kelto {

class SaveQueue {
 public:
  explicit SaveQueue(std::function<void(Task&)> save);
  // Stops, after the saves already posted.
  ~SaveQueue();
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;

  void Post(std::shared_ptr<Task> task);
  // Waits until every save posted so far is done, at most `timeout`; whether
  // they are.
  bool WaitIdle(std::chrono::steady_clock::duration timeout);
  // Runs the saves posted so far and ends the thread; later posts are dropped.
  void Stop();

 private:
  void run();

  std::function<void(Task&)> save_;
  std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  std::condition_variable idle_;  // nothing waiting and no save under way
  std::deque<std::shared_ptr<Task>> waiting_;
  bool saving_ = false;  // the thread runs a save
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kelto
