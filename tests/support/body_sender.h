#pragma once

// The body half of the scripted server's answers: sends an answer's head and
// body over one socket with its framing, at a paced rate, and stops or stalls
// at the byte the script asks for. Knows nothing of scripts or requests; the
// server plans each body and supplies the waits, which end when it stops.
//
// Called on the connection's own thread; nothing here is shared.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelto::testing {

// Writes all of `data`; false when the peer is gone.
bool SendAll(int fd, std::string_view data);

struct BodyPlan {
  std::string_view bytes;  // the whole body the head declares
  bool chunked = false;    // framed as chunks, one per piece, ending in "0\r\n\r\n"
  // Body bytes sent before the answer ends early (the caller then cuts or
  // resets the connection); SIZE_MAX: none.
  size_t stopAt = SIZE_MAX;
  // Body bytes sent before it goes silent until `stall` returns; SIZE_MAX:
  // none. A stall at the body's full length holds the answer before its end.
  size_t stallAt = SIZE_MAX;
  int64_t bytesPerSecond = 0;  // body bytes per second; 0: as fast as the peer reads
};

struct BodyHooks {
  // Called before each write to the socket; may be empty.
  std::function<void()> beforeWrite;
  // Waits until the time given; false when the server stops first.
  std::function<bool(std::chrono::steady_clock::time_point)> waitUntil;
  // Stays silent until released (true) or until the peer or the server ends it (false).
  std::function<bool()> stall;
  // Called with each count of body bytes handed to the socket; for the
  // write that completes the answer, just before it.
  std::function<void(size_t)> sent;
  // Called before the write that completes the answer, so that the peer
  // cannot see the end before the server has finished its bookkeeping.
  std::function<void()> beforeLastWrite;
};

enum class BodyEnd {
  Complete,  // every byte and the chunked terminator went out
  Stopped,   // `stopAt` bytes went out; the rest was left unsent
  Broken,    // the peer went away, or a stall or wait was ended
};

// Sends `head` (the status line and header fields, with the blank line) and
// then the body of `plan`; the head goes out with the first piece of the body.
BodyEnd SendBody(int fd, std::string head, const BodyPlan& plan, const BodyHooks& hooks);

}  // namespace kelto::testing
