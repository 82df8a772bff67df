/*
 * Runs a conversation in lockstep: one length-prefixed frame is read, its JSON is checked and
 * turned into a request, and one answer is written before the next frame is read. No state is kept
 * between messages; the work of a request is left to the two callbacks handed to Serve. A message
 * that cannot be parsed or delivered gets an error answer and the loop goes on, while a framing or
 * output failure ends it.
 */
#include "nativehost/native_message.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/strings.h"

namespace kelto::nativehost {
namespace {

// A short read means end of input or an error; `got` lets the caller tell nothing at all from a
// part.
bool readExactly(std::FILE* in, char* out, size_t size, size_t& got) {
  got = std::fread(out, 1, size, in);
  return got == size;
}

// Header values and links must not carry control characters: a line break in
// a Cookie or Referer would add headers of the sender's choosing.
bool hasControl(std::string_view text) {
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and count as control
  // characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The browser may give a path; only its last part is a file name.
std::string baseName(std::string_view name) {
  // Both separators count on every platform: "C:\a/b.txt" gives "b.txt", and a name ending in a
  // separator gives an empty one.
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name == "." || name == "..") return "";
  return std::string(name);
}

std::string answerOf(const nlohmann::json& j) {
  // Every text in an answer is ours, so it is valid UTF-8; replace rather
  // than throw all the same.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Frame ReadFrame(std::FILE* in) {
  Frame frame;
  char length[4];
  size_t got = 0;
  if (!readExactly(in, length, 4, got)) {
    // No byte at all is a clean close between messages; one to three bytes are a length cut short.
    frame.kind = got == 0 ? Frame::Kind::End : Frame::Kind::Truncated;
    return frame;
  }
  uint32_t size = 0;
  std::memcpy(&size, length, 4);  // the machine's own byte order
  // Tested before the resize, since four bytes can claim almost 4 GiB. A length equal to the limit
  // still passes.
  if (size > kMaxMessageBytes) {
    frame.kind = Frame::Kind::TooLarge;
    return frame;
  }
  frame.body.resize(size);
  if (!readExactly(in, frame.body.data(), size, got)) {
    frame.kind = Frame::Kind::Truncated;
    frame.body.clear();
    return frame;
  }
  frame.kind = Frame::Kind::Message;
  return frame;
}

bool WriteFrame(std::FILE* out, std::string_view body) {
  // Refused before any byte goes out, so the stream stays in step; the limit also makes the cast
  // to 32 bits lossless.
  if (body.size() > kMaxAnswerBytes) return false;
  const uint32_t size = static_cast<uint32_t>(body.size());
  char length[4];
  std::memcpy(length, &size, 4);
  // The flush matters: the answer could otherwise stay in the stdio buffer while the loop blocks
  // on the next read.
  return std::fwrite(length, 1, 4, out) == 4 && std::fwrite(body.data(), 1, body.size(), out) == body.size() &&
         std::fflush(out) == 0;
}

Result<Request> ParseRequest(std::string_view body) {
  Request request;
  platform::HandedDownload& d = request.download;
  bool ping = false;
  Result<void> read = DecodeJsonObject(body, [&](JsonFields& f) {
    f.String("url", d.url);
    f.String("referrer", d.referrer);
    f.String("cookie", d.cookie);
    f.String("userAgent", d.userAgent);
    f.String("fileName", d.fileName);
    f.Bool("ping", ping);
  });
  if (!read) return Error("消息格式不正确");
  // A link outweighs the ping flag: a message with both is handled as a download.
  if (ping && d.url.empty()) {
    request.kind = Request::Kind::Ping;
    return request;
  }
  if (d.url.empty()) return Error("消息中没有下载链接");
  if (d.url.size() > kMaxUrlBytes || d.referrer.size() > kMaxUrlBytes) return Error("链接过长");
  if (d.cookie.size() > kMaxCookieBytes) return Error("Cookie 过长");
  if (d.userAgent.size() > kMaxUserAgentBytes) return Error("User-Agent 过长");
  if (d.fileName.size() > kMaxFileNameBytes) return Error("文件名过长");
  const std::string scheme = ToLowerAscii(d.url.substr(0, d.url.find(':')));
  if ((scheme != "http" && scheme != "https") || !StartsWith(d.url.substr(scheme.size()), "://") ||
      d.url.size() == scheme.size() + 3) {
    return Error("只能接管 http/https 链接");
  }
  for (const std::string* text : {&d.url, &d.referrer, &d.cookie, &d.userAgent, &d.fileName}) {
    if (hasControl(*text)) return Error("消息中含有控制字符");
  }
  // hasControl lets a space (0x20) pass, as the other fields may hold one, so the link needs its
  // own test.
  if (d.url.find(' ') != std::string::npos) return Error("只能接管 http/https 链接");
  d.fileName = baseName(d.fileName);
  return request;
}

std::string OkAnswer() { return answerOf({{"ok", true}}); }

std::string PingAnswer(bool running) { return answerOf({{"ok", true}, {"running", running}}); }

std::string ErrorAnswer(std::string_view message) {
  return answerOf({{"ok", false}, {"error", std::string(message)}});
}

int Serve(std::FILE* in, std::FILE* out, const Deliver& deliver, const Probe& probe) {
  for (;;) {
    Frame frame = ReadFrame(in);
    switch (frame.kind) {
      case Frame::Kind::End:
        return 0;
      case Frame::Kind::Truncated:
        return 1;
      case Frame::Kind::TooLarge:
        WriteFrame(out, ErrorAnswer("消息过大"));
        return 1;
      case Frame::Kind::Message:
        break;
    }
    // From here on the frame was read whole, so a failure is only answered and the next message
    // can still be read.
    Result<Request> request = ParseRequest(frame.body);
    std::string answer;
    if (!request) {
      answer = ErrorAnswer(request.error().message());
    } else if (request->kind == Request::Kind::Ping) {
      answer = PingAnswer(probe());
    } else if (Result<void> handed = deliver(request->download); !handed) {
      answer = ErrorAnswer(handed.error().message());
    } else {
      answer = OkAnswer();
    }
    if (!WriteFrame(out, answer)) return 1;
  }
}

}  // namespace kelto::nativehost
