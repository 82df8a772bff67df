/*
 * Keeps, under mu_, the time until which each host is held; an expired entry reads as now, and
 * HostKey reduces a URL to its lower-case scheme and host.
 */
#include "downloader/plan/host_holds.h"

#include "base/strings.h"
#include "net/url.h"

namespace kelto {

void HostHolds::HoldUntil(const std::string& host, Clock::time_point until) {
  std::lock_guard<std::mutex> lock(mu_);
  // Holds that are over are forgotten here, so that the map stays small.
  const Clock::time_point now = Clock::now();
  std::erase_if(holds_, [now](const auto& entry) { return entry.second <= now; });
  if (until <= now) return;
  Clock::time_point& held = holds_[host];
  // A hold is only ever extended: asking for 5 seconds while 30 remain leaves the 30.
  held = std::max(held, until);
}

HostHolds::Clock::time_point HostHolds::HeldUntil(const std::string& host, Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = holds_.find(host);
  return it == holds_.end() ? now : std::max(now, it->second);
}

std::string HostKey(const std::string& url) {
  Result<URL> parsed = ParseURL(url);
  // A URL that doesn't parse serves as its own key, unchanged.
  if (!parsed.ok()) return url;
  return ToLowerAscii(parsed->scheme + "://" + parsed->host);
}

}  // namespace kelto
