#pragma once

// The waits servers ask for with Retry-After, shared by every download of one
// engine: once a server has said when to come back, no connection of any task
// to that server starts a request before then. Requests already under way go
// on.
//
// Thread-safe; the mutex is held only for a lookup or an update.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace kelto {

class HostHolds {
 public:
  using Clock = std::chrono::steady_clock;

  // No request to `host` starts before `until`; a later hold already in
  // place stays.
  void HoldUntil(const std::string& host, Clock::time_point until);
  // The end of the hold on `host`, or `now` when there is none.
  Clock::time_point HeldUntil(const std::string& host, Clock::time_point now) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Clock::time_point> holds_;
};

// Which server a link's requests go to: its scheme and its host with the
// port, in lower case; the link itself when it cannot be parsed.
std::string HostKey(const std::string& url);

}  // namespace kelto
