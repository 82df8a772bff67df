#include "gui/app.h"

#include <utility>

namespace kelto {

App::App(std::string id) : id_(std::move(id)) {}

void App::Post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(fn));
  posted_.notify_all();
  // Called under the lock so that the host cannot remove the hook (and end
  // its window system) between our read and the call.
  if (wake_) wake_();
}

size_t App::RunPosted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    batch.swap(queue_);
  }
  for (auto& fn : batch) fn();
  return batch.size();
}

bool App::HasPosted() {
  std::lock_guard<std::mutex> lock(mu_);
  return !queue_.empty();
}

bool App::WaitPosted(std::chrono::steady_clock::duration timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return posted_.wait_for(lock, timeout, [this] { return !queue_.empty(); });
}

void App::SetWakeHook(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mu_);
  wake_ = std::move(wake);
}

}  // namespace kelto
