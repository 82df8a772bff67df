/*
 * Cancels work through one state block that a token shares with the callbacks registered on it.
 * The state ends once, by Cancel or by its deadline, and keeps the first reason. Cancel wakes
 * sleepers and runs the callbacks, while a passed deadline is only noticed when a method checks
 * for it. A Callback handle withdraws its registration when reset, overwritten or destroyed.
 */
#include "base/cancel.h"

#include <list>
#include <thread>

namespace kelto {

namespace {
const char kCanceledText[] = "操作已取消";
const char kDeadlineText[] = "操作超时";
}  // namespace

struct CancelToken::Callback::State {
  enum class Reason { None, Canceled, Deadline };

  std::mutex mu;
  std::condition_variable cv;
  Reason reason = Reason::None;
  bool cancelCalled = false;
  std::optional<Clock::time_point> deadline;

  struct Entry {
    uint64_t id;
    std::function<void()> fn;
  };
  std::list<Entry> callbacks;
  uint64_t nextId = 1;
  uint64_t runningId = 0;  // callback being run by Cancel(), 0 when none
  std::thread::id runner;

  // The caller must hold mu, since this may write reason. No timer runs: the first check at or
  // after the deadline records it.
  bool doneLocked() {
    if (reason != Reason::None) return true;
    if (deadline && Clock::now() >= *deadline) {
      reason = Reason::Deadline;
      return true;
    }
    return false;
  }
};

CancelToken::CancelToken() : CancelToken(std::nullopt) {}

CancelToken::CancelToken(std::optional<Clock::time_point> deadline)
    : state_(std::make_shared<Callback::State>()) {
  state_->deadline = deadline;
}

CancelToken CancelToken::WithDeadline(Clock::time_point deadline) { return CancelToken(deadline); }

CancelToken CancelToken::WithTimeout(Clock::duration timeout) { return CancelToken(Clock::now() + timeout); }

void CancelToken::Cancel() const {
  std::unique_lock<std::mutex> lock(state_->mu);
  // A token already past its deadline keeps that reason, but its callbacks
  // still run now: a deadline runs none.
  if (!state_->doneLocked()) state_->reason = Callback::State::Reason::Canceled;
  // Kept apart from reason, so that OnCancel can tell a Cancel after the deadline from the
  // deadline alone.
  state_->cancelCalled = true;
  state_->cv.notify_all();
  // Run the callbacks one by one without holding our mutex, so that they may
  // take the waiters' locks.
  while (!state_->callbacks.empty()) {
    // Taken off the list before it runs, so a second Cancel cannot run it again.
    Callback::State::Entry entry = std::move(state_->callbacks.front());
    state_->callbacks.pop_front();
    state_->runningId = entry.id;
    state_->runner = std::this_thread::get_id();
    lock.unlock();
    entry.fn();
    lock.lock();
    state_->runningId = 0;
    state_->cv.notify_all();
  }
}

bool CancelToken::Done() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->doneLocked();
}

// Checks the deadline first, so one that passed unnoticed is still reported; a token not yet done
// gives the cancelled text.
Error CancelToken::Err() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->doneLocked();
  return Error(state_->reason == Callback::State::Reason::Deadline ? kDeadlineText : kCanceledText);
}

std::optional<CancelToken::Clock::time_point> CancelToken::Deadline() const { return state_->deadline; }

bool CancelToken::SleepFor(Clock::duration duration) const {
  Clock::time_point until = Clock::now() + duration;
  // A 10 s sleep with 3 s left to the deadline ends after 3 s and returns false.
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  std::unique_lock<std::mutex> lock(state_->mu);
  while (!state_->doneLocked() && Clock::now() < until) {
    state_->cv.wait_until(lock, until);
  }
  return !state_->doneLocked();
}

// After Cancel, fn runs at once on the calling thread, without the mutex, and the handle returned
// is empty.
CancelToken::Callback CancelToken::OnCancel(std::function<void()> fn) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  if (state_->cancelCalled) {
    lock.unlock();
    fn();
    return Callback();
  }
  uint64_t id = state_->nextId++;
  state_->callbacks.push_back({id, std::move(fn)});
  return Callback(state_, id);
}

CancelToken::Callback::Callback(Callback&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

CancelToken::Callback& CancelToken::Callback::operator=(Callback&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

CancelToken::Callback::~Callback() { Reset(); }

void CancelToken::Callback::Reset() {
  if (!state_) return;
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->callbacks.remove_if([this](const State::Entry& e) { return e.id == id_; });
  // A run under way on another thread must finish before the caller may free
  // what the callback uses.
  while (state_->runningId == id_ && state_->runner != std::this_thread::get_id()) {
    // Only other threads wait here; a callback resetting its own handle would otherwise wait for
    // itself forever.
    state_->cv.wait(lock);
  }
  // Unlock first: dropping the last reference destroys the mutex.
  lock.unlock();
  state_.reset();
  id_ = 0;
}

}  // namespace kelto
