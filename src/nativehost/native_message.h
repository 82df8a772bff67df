#pragma once

// The browsers' native messaging, as the host program speaks it: each message
// is a 32-bit length in the machine's byte order, then that many bytes of
// UTF-8 JSON. The browser writes to the host's standard input and reads its
// answers from the host's standard output.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/instance_channel.h"

namespace kelto::nativehost {

// The largest message taken from the browser, and the browsers' own limit on
// an answer.
inline constexpr size_t kMaxMessageBytes = 1 << 20;
inline constexpr size_t kMaxAnswerBytes = 1 << 20;

// Bounds of the fields, in bytes.
inline constexpr size_t kMaxUrlBytes = 16 << 10;
inline constexpr size_t kMaxCookieBytes = 64 << 10;
inline constexpr size_t kMaxUserAgentBytes = 2 << 10;
inline constexpr size_t kMaxFileNameBytes = 1 << 10;

struct Frame {
  enum class Kind {
    Message,    // `body` holds it
    End,        // the input ended between messages: the browser let go
    Truncated,  // the input ended inside a message
    TooLarge,   // its length is over kMaxMessageBytes; nothing more was read
  };
  Kind kind = Kind::End;
  std::string body;
};

Frame ReadFrame(std::FILE* in);
// Writes one answer and flushes; false when the output is gone.
bool WriteFrame(std::FILE* out, std::string_view body);

// What a message asks for.
struct Request {
  enum class Kind { Download, Ping };
  Kind kind = Kind::Download;
  platform::HandedDownload download;
};

// Reads a message: {"url", "referrer", "cookie", "userAgent", "fileName"}
// (url required, http or https; the others optional; other fields ignored),
// or {"ping": true}. The error is the answer's Chinese text.
Result<Request> ParseRequest(std::string_view body);

// The answers: {"ok":true} (with "running" for a ping), or
// {"ok":false,"error":"…"}.
std::string OkAnswer();
std::string PingAnswer(bool running);
std::string ErrorAnswer(std::string_view message);

// Hands a download to the window; the program's own one starts the window
// when none runs.
using Deliver = std::function<Result<void>(const platform::HandedDownload&)>;
// Whether a window listens now; starts nothing.
using Probe = std::function<bool()>;

// Answers every message of `in` on `out` until the input ends. An oversized
// or cut message ends the conversation (after an answer for the oversized
// one): the stream cannot be followed past it. Returns the exit status.
int Serve(std::FILE* in, std::FILE* out, const Deliver& deliver, const Probe& probe);

}  // namespace kelto::nativehost
