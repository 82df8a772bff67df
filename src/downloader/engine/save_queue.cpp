/*
 * Feeds one worker thread from a queue guarded by mu_. Post appends a task and wakes the thread;
 * run takes the front one and calls save_ with the lock released, so that posting can go on during
 * a save.
 */
#include "downloader/engine/save_queue.h"

#include <algorithm>

namespace kelto {

SaveQueue::SaveQueue(std::function<void(Task&)> save) : save_(std::move(save)) {
  thread_ = std::thread([this] { run(); });
}

SaveQueue::~SaveQueue() { Stop(); }

void SaveQueue::Post(std::shared_ptr<Task> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || std::find(waiting_.begin(), waiting_.end(), task) != waiting_.end()) return;
    waiting_.push_back(std::move(task));
  }
  cv_.notify_one();
}

bool SaveQueue::WaitIdle(std::chrono::steady_clock::duration timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return idle_.wait_for(lock, timeout, [this] { return waiting_.empty() && !saving_; });
}

void SaveQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SaveQueue::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    // Tests the queue, not stopping_: a stop with two tasks waiting still saves both before the
    // thread ends.
    if (waiting_.empty()) return;
    std::shared_ptr<Task> task = std::move(waiting_.front());
    waiting_.pop_front();
    saving_ = true;
    // The task has left waiting_ by now, so a Post during its own save queues it again.
    lock.unlock();
    save_(*task);
    lock.lock();
    saving_ = false;
    if (waiting_.empty()) idle_.notify_all();
  }
}

}  // namespace kelto
