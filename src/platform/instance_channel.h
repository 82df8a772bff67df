#pragma once

// The single-instance channel: a second start of the downloader hands its
// command line (links) to the one that runs, and ends.
//
// On Linux a Unix socket that only the user can reach (mode 0600, in
// $XDG_RUNTIME_DIR or else the settings folder), whose peers are checked in
// both directions (SO_PEERCRED: same user); on Windows a named pipe whose
// access list admits only the user. The channel is named after the settings
// folder, as the instance lock is, so that each settings folder has its own.
//
// A hand-off is one message: a 4-byte little-endian length, then the
// arguments, each ended by a NUL byte; the listener answers "OK" after its
// receiver has taken them. A download handed over with its browser session
// travels as one argument of its own (EncodeHandedDownload), so plain links
// and such downloads share the one format.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace kelto::platform {

// The largest hand-off accepted (about 64 000 long links).
inline constexpr size_t kMaxHandOffBytes = 16 << 20;

// The message's payload for `args`, and the arguments back; nothing when the
// payload is not a list of NUL-ended texts.
std::string EncodeHandOff(const std::vector<std::string>& args);
std::optional<std::vector<std::string>> DecodeHandOff(std::string_view payload);

// A download handed over from a browser: the link and the session it needs.
struct HandedDownload {
  std::string url;
  std::string referrer;
  std::string cookie;     // a Cookie header's value
  std::string userAgent;
  std::string fileName;   // the name the browser chose; empty: none
  bool operator==(const HandedDownload&) const = default;
};

// The one argument that carries `d`: a mark no command line starts with (a
// control character), then a JSON object.
std::string EncodeHandedDownload(const HandedDownload& d);
// The download an argument carries; nothing for any other argument.
std::optional<HandedDownload> DecodeHandedDownload(std::string_view arg);

class InstanceChannel {
 public:
  // Called on the channel's own thread with each hand-off's arguments.
  using Receiver = std::function<void(std::vector<std::string> args)>;

  // Listens at the channel of `folder` (the settings folder). The caller holds
  // the instance lock of that folder: a channel left by a process that
  // crashed is replaced. `receive` must outlive the channel.
  static Result<std::unique_ptr<InstanceChannel>> Listen(const std::string& folder, Receiver receive);

  // Stops listening; returns when the channel's thread has ended.
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

 private:
  struct Endpoint;  // the socket or pipe, per platform
  InstanceChannel(std::unique_ptr<Endpoint> endpoint, Receiver receive);
  void serve();

  std::unique_ptr<Endpoint> endpoint_;
  Receiver receive_;
  std::thread thread_;
};

// Hands `args` to the downloader listening at the channel of `folder`, and
// waits (a few seconds at most) until it confirmed them. Fails when none
// listens, or when the listener is not of this user.
Result<void> HandOffToRunning(const std::string& folder, const std::vector<std::string>& args);

}  // namespace kelto::platform
