#pragma once

// The toolkit application: its identifier and the queue of functions posted
// to the GUI thread. Any thread may Post(); the GUI thread runs the posted
// functions in the order they were posted. The GUI host installs a wake hook
// so that a post ends its wait for events at once.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kelto {

class App {
 public:
  // `id` is a reverse-domain identifier ending in the program's role.
  explicit App(std::string id);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string& id() const { return id_; }

  // Any thread. Queues `fn` for the GUI thread and wakes it.
  void Post(std::function<void()> fn);

  // GUI thread. Runs the functions posted so far, in order (functions they
  // post themselves wait for the next call); returns how many ran.
  size_t RunPosted();

  // Any thread. True when functions are waiting to run.
  bool HasPosted();

  // GUI thread. Waits at most `timeout` until something is posted; true when
  // something is waiting to run.
  bool WaitPosted(std::chrono::steady_clock::duration timeout);

  // GUI thread. `wake` is called (under the queue's lock, so it must be quick
  // and must not post) after each Post; nullptr removes it.
  void SetWakeHook(std::function<void()> wake);

 private:
  const std::string id_;
  std::mutex mu_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  std::function<void()> wake_;               // guarded by mu_
};

}  // namespace kelto
