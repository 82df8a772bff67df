#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "base/strings.h"

namespace kelto::testing {

namespace {

const char* standardReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Closing with a zero linger time sends a reset instead of a FIN.
void resetConnection(int fd) {
  linger option{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  ::shutdown(fd, SHUT_RDWR);
}

std::optional<int64_t> parseNumber(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

struct ByteRange {
  bool satisfiable = true;
  int64_t first = 0;
  int64_t last = 0;  // inclusive
};

// One "bytes=" range of a body of `size` bytes; nullopt for a header the
// server does not understand (then it is ignored, as servers do).
std::optional<ByteRange> parseRange(std::string_view header, int64_t size) {
  header = TrimAsciiSpace(header);
  if (!StartsWith(header, "bytes=")) return std::nullopt;
  std::string_view spec = header.substr(6);
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = TrimAsciiSpace(spec.substr(0, dash));
  std::string_view b = TrimAsciiSpace(spec.substr(dash + 1));
  ByteRange range;
  if (a.empty()) {
    std::optional<int64_t> suffix = parseNumber(b);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return ByteRange{false, 0, 0};
    range.first = std::max<int64_t>(0, size - *suffix);
    range.last = size - 1;
    return range;
  }
  std::optional<int64_t> first = parseNumber(a);
  if (!first) return std::nullopt;
  std::optional<int64_t> last = b.empty() ? std::optional<int64_t>(*first) : parseNumber(b);
  if (!last || *last < *first) return std::nullopt;
  if (*first >= size) return ByteRange{false, 0, 0};
  if (b.empty()) last = size - 1;
  range.first = *first;
  range.last = std::min(*last, size - 1);
  return range;
}

std::string pathOf(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (StartsWith(target, scheme)) {
      size_t slash = target.find('/', scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  return std::string(target.substr(0, target.find('?')));
}

std::optional<RecordedRequest> parseRequest(std::string_view head) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
  if (lines.empty()) return std::nullopt;
  std::vector<std::string_view> parts = Split(lines[0], ' ');
  if (parts.size() != 3 || !StartsWith(parts[2], "HTTP/1.")) return std::nullopt;
  RecordedRequest request;
  request.method = std::string(parts[0]);
  request.target = std::string(parts[1]);
  request.path = pathOf(request.target);
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.headers.push_back(
        {std::string(lines[i].substr(0, colon)), std::string(TrimAsciiSpace(lines[i].substr(colon + 1)))});
  }
  return request;
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const HeaderField& field : headers) {
    if (EqualFoldAscii(field.name, name)) return field.value;
  }
  return std::nullopt;
}

size_t RecordedRequest::HeaderCount(std::string_view name) const {
  return static_cast<size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const HeaderField& f) { return EqualFoldAscii(f.name, name); }));
}

Script Script::File(std::string body) {
  Script script;
  script.body = std::move(body);
  return script;
}

Script Script::Status(int status, std::string reason) {
  Script script;
  script.status = status;
  script.reason = std::move(reason);
  return script;
}

Script Script::Redirect(std::string location, int status) {
  Script script = Status(status);
  script.headers.push_back({"Location", std::move(location)});
  return script;
}

ScriptedServer::ScriptedServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 128) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "scripted server cannot listen: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  // No new connection threads start once the accept thread has ended.
  for (std::thread& t : connectionThreads_) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

void ScriptedServer::Serve(std::string path, Script script) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_[std::move(path)] = std::move(script);
}

std::string ScriptedServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ScriptedServer::Url(std::string_view pathAndQuery) const {
  return "http://" + HostPort() + std::string(pathAndQuery);
}

std::vector<RecordedRequest> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t ScriptedServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

std::vector<SentBody> ScriptedServer::BodiesSent(size_t fromRequest) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<SentBody> sent;
  for (size_t i = fromRequest; i < requests_.size(); ++i) {
    SentBody body{0, bodyBytes_[i]};
    std::optional<std::string> range = requests_[i].Header("Range");
    if (range && range->starts_with("bytes=")) body.from = std::atoll(range->c_str() + 6);
    sent.push_back(body);
  }
  return sent;
}

int ScriptedServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

bool ScriptedServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void ScriptedServer::ReleaseStalls() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++releases_;
  }
  cv_.notify_all();
}

void ScriptedServer::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int number = ++connections_;
    openFds_.insert(fd);
    connectionThreads_.emplace_back([this, fd, number] { serveConnection(fd, number); });
  }
}

void ScriptedServer::serveConnection(int fd, int number) {
  std::string pending;
  char chunk[16384];
  for (bool open = true; open;) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        open = false;
        break;
      }
      pending.append(chunk, static_cast<size_t>(n));
    }
    if (!open) break;
    std::optional<RecordedRequest> request = parseRequest(std::string_view(pending).substr(0, end));
    pending.erase(0, end + 4);
    if (!request) {
      sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    }
    request->connection = number;
    size_t index;
    {
      std::lock_guard<std::mutex> lock(mu_);
      index = requests_.size();
      requests_.push_back(*request);
      bodyBytes_.push_back(0);
    }
    cv_.notify_all();
    open = answer(fd, *request, index);
  }
  std::lock_guard<std::mutex> lock(mu_);
  openFds_.erase(fd);
  ::close(fd);
}

std::optional<Script> ScriptedServer::scriptFor(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = scripts_.find(path);
  if (it == scripts_.end()) return std::nullopt;
  return it->second;
}

bool ScriptedServer::stall(int fd) {
  std::unique_lock<std::mutex> lock(mu_);
  uint64_t seen = releases_;
  while (!stopping_ && releases_ == seen) {
    cv_.wait_for(lock, std::chrono::milliseconds(20));
    // A peer that hung up ends the stall.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char byte;
      if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
    }
  }
  return !stopping_;
}

bool ScriptedServer::answer(int fd, const RecordedRequest& request, size_t index) {
  std::optional<Script> found = scriptFor(request.path);
  Script script = found ? *found : Script::Status(404);
  const bool head = request.method == "HEAD";
  bool keepAlive = !EqualFoldAscii(request.Header("Connection").value_or(""), "close");

  if (script.faultFrom >= 0) {
    std::optional<std::string> asked = request.Header("Range");
    std::optional<ByteRange> range =
        asked ? parseRange(*asked, static_cast<int64_t>(script.body.size())) : std::nullopt;
    if (head || !range || range->first != script.faultFrom) {
      script.cutAfter = -1;
      script.overrun = 0;
      script.stallAfter = -1;
      script.reset = false;
      script.resetAfter = -1;
      script.ignoreRange = false;
    }
  }
  if (script.reset) {
    resetConnection(fd);
    return false;
  }
  if (script.stallBeforeHead && !stall(fd)) return false;
  if (head && script.rejectHead) {
    return sendAll(fd, "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0\r\n\r\n") && keepAlive;
  }

  int status = script.status;
  std::string reason = script.reason.empty() ? standardReason(status) : script.reason;
  const int64_t size = static_cast<int64_t>(script.body.size());
  int64_t first = 0;
  int64_t last = size - 1;
  std::string extra;
  std::optional<std::string> rangeHeader = request.Header("Range");
  if (script.ranges && status == 200 && rangeHeader && !(script.ignoreRange && !head)) {
    if (std::optional<ByteRange> range = parseRange(*rangeHeader, size)) {
      if (!range->satisfiable) {
        status = 416;
        reason = standardReason(416);
        first = 0;
        last = -1;
        extra = "Content-Range: bytes */" + std::to_string(size) + "\r\n";
      } else {
        status = 206;
        reason = standardReason(206);
        first = range->first;
        last = std::min(range->last + script.overrun, size - 1);
        extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                std::to_string(size) + "\r\n";
      }
    }
  }
  std::string_view body = std::string_view(script.body).substr(static_cast<size_t>(first),
                                                               static_cast<size_t>(std::max<int64_t>(0, last - first + 1)));

  std::string out = "HTTP/1.1 " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + "\r\n";
  out += extra;
  switch (script.framing) {
    case Script::Framing::ContentLength:
      out += "Content-Length: " +
             std::to_string(head && script.headLength >= 0 ? static_cast<size_t>(script.headLength) : body.size()) +
             "\r\n";
      break;
    case Script::Framing::Chunked:
      out += "Transfer-Encoding: chunked\r\n";
      break;
    case Script::Framing::UntilClose:
      out += "Connection: close\r\n";
      keepAlive = false;
      break;
  }
  for (const HeaderField& field : script.headers) out += field.name + ": " + field.value + "\r\n";
  out += "\r\n";
  if (head) return sendAll(fd, out) && keepAlive;

  const bool chunked = script.framing == Script::Framing::Chunked;
  size_t limit = body.size();
  if (script.cutAfter >= 0) limit = std::min(limit, static_cast<size_t>(script.cutAfter));
  if (script.resetAfter >= 0) limit = std::min(limit, static_cast<size_t>(script.resetAfter));
  size_t stallAt = script.stallAfter >= 0 ? static_cast<size_t>(script.stallAfter) : SIZE_MAX;
  size_t sent = 0;
  constexpr size_t kPiece = 64 * 1024;
  // `out` collects what goes out in one write, as servers send a head and
  // the start of its body together.
  while (sent < limit || sent == stallAt) {
    if (sent == stallAt) {
      stallAt = SIZE_MAX;
      if (!sendAll(fd, out) || !stall(fd)) return false;
      out.clear();
      continue;
    }
    size_t n = std::min({kPiece, limit - sent, stallAt > sent ? stallAt - sent : kPiece});
    std::string_view piece = body.substr(sent, n);
    if (chunked) {
      char sizeLine[32];
      std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", n);
      out += sizeLine;
      out += piece;
      out += "\r\n";
    } else {
      out += piece;
    }
    if (!sendAll(fd, out)) return false;
    out.clear();
    sent += n;
    std::lock_guard<std::mutex> lock(mu_);
    bodyBytes_[index] += static_cast<int64_t>(n);
  }
  if (!out.empty() && !sendAll(fd, out)) return false;
  if (script.resetAfter >= 0 && limit < body.size()) {
    // No FIN first: the close that follows sends only the reset, so the
    // peer sees a reset and not a short body.
    linger option{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    return false;
  }
  if (limit < body.size()) {
    // Cut short: the peer sees a clean close before the declared end.
    ::shutdown(fd, SHUT_WR);
    return false;
  }
  if (chunked && !sendAll(fd, "0\r\n\r\n")) return false;
  return keepAlive;
}

}  // namespace kelto::testing
