/*
 * An HTTP/1.1 server on loopback that answers each path as its Script says, including refusals,
 * stalls, resets and short bodies. One thread accepts connections, and each connection has its own
 * thread that reads a request, records it in requests_ and calls answer(). That function settles
 * refusals and hands the rest to serve(), which builds the head and lets SendBody write the body
 * through hooks. mu_ guards the scripts, the per-path state, the records and the open sockets.
 * recorded_ wakes tests that wait for a record, while cv_ wakes server threads that pause or
 * stall.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "support/body_sender.h"

namespace kelto::testing {

namespace {

// Codes outside the list get the word "Status", so a script can use any number without naming a
// reason.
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
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Closing with a zero linger time sends a reset instead of a FIN.
void resetConnection(int fd) {
  linger option{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  ::shutdown(fd, SHUT_RDWR);
}

// Accepts a number that fills the whole text: "12x", "+5", an empty text and a value too big for
// 64 bits give nullopt. from_chars reads a minus sign, hence the check for n < 0.
std::optional<int64_t> parseNumber(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

// When satisfiable is false, first and last mean nothing and serve() answers 416.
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
  // A list of ranges counts as not understood, so the whole body is sent.
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = TrimAsciiSpace(spec.substr(0, dash));
  std::string_view b = TrimAsciiSpace(spec.substr(dash + 1));
  ByteRange range;
  // The suffix form asks for the last bytes: for a body of 1000, "bytes=-100" gives 900 to 999,
  // and "bytes=-2000" is held at 0 to 999.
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
  // An open end borrows `first` for now, so that it passes the order check; the real end is set
  // once `first` is known to lie inside the body. For a body of 1000, "bytes=500-" ends up as 500
  // to 999.
  std::optional<int64_t> last = b.empty() ? std::optional<int64_t>(*first) : parseNumber(b);
  // A reversed range such as "bytes=9-5" is ignored like bad syntax, not answered with 416.
  if (!last || *last < *first) return std::nullopt;
  // Offsets count from 0, so "bytes=1000-" is already past a body of 1000 bytes.
  if (*first >= size) return ByteRange{false, 0, 0};
  if (b.empty()) last = size - 1;
  range.first = *first;
  range.last = std::min(*last, size - 1);
  return range;
}

// The range a request asks for, when it asks for one the server understands.
std::optional<ByteRange> askedRange(const RecordedRequest& request, int64_t size) {
  std::optional<std::string> header = request.Header("Range");
  if (!header) return std::nullopt;
  return parseRange(*header, size);
}

// The faults `request` gets: those its script's PerRequest function picks,
// or the script's own, unless FaultOnlyFrom aims them at another request.
RequestFault faultOf(const Script& script, const RecordedRequest& request) {
  // A perRequest function decides alone: faultGetsOnly, faultFrom and the script's own fault
  // fields are not looked at.
  if (script.perRequest) return script.perRequest(request);
  const bool head = request.method == "HEAD";
  const std::optional<ByteRange> asked = askedRange(request, static_cast<int64_t>(script.body.size()));
  if (head && script.faultGetsOnly) return {};
  // With faultFrom set to 500, a GET for "bytes=500-" gets the fault; a HEAD, a request without a
  // usable range and a range from another byte do not.
  if (script.faultFrom >= 0 && (head || !asked || asked->first != script.faultFrom)) return {};
  // refuseStatus, retryAfter and rate are not copied from the script, so they can differ from
  // their defaults only through perRequest.
  RequestFault fault;
  fault.reset = script.reset;
  fault.resetAfter = script.resetAfter;
  fault.cutAfter = script.cutAfter;
  fault.stallAfter = script.stallAfter;
  fault.overrun = script.overrun;
  fault.ignoreRange = script.ignoreRange;
  return fault;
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

// Takes the head without its closing blank line. nullopt makes serveConnection() answer 400 and
// close.
std::optional<RecordedRequest> parseRequest(std::string_view head) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find("\r\n", start);
    // The last line has no line end of its own. `start` then moves past the end of the head, which
    // stops the loop.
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
    // Order and repeats are kept, so that HeaderCount() can find a header sent twice.
    request.headers.push_back(
        {std::string(lines[i].substr(0, colon)), std::string(TrimAsciiSpace(lines[i].substr(colon + 1)))});
  }
  return request;
}

// The value of the answer's own header `name`, if it has one.
std::optional<std::string> scriptHeader(const std::vector<HeaderField>& headers, std::string_view name) {
  // The first match wins. serve() puts a node's headers after the script's, so an ETag in the
  // script hides one in the node.
  for (const HeaderField& field : headers) {
    if (EqualFoldAscii(field.name, name)) return field.value;
  }
  return std::nullopt;
}

// Whether a Range may be answered with a part: always without If-Range;
// with it, only when it names the current version (RFC 9110, 13.1.5). An
// entity tag matches only a strong ETag equal to it; anything else is taken
// as a date, which matches only Last-Modified exactly.
bool ifRangeHolds(const RecordedRequest& request, const std::vector<HeaderField>& headers) {
  std::optional<std::string> condition = request.Header("If-Range");
  if (!condition) return true;
  if (condition->starts_with("\"") || condition->starts_with("W/")) {
    std::optional<std::string> etag = scriptHeader(headers, "ETag");
    // A weak tag fails even against itself: W/"v1" on both sides is no match, and the client gets
    // the whole body.
    return etag && !etag->starts_with("W/") && !condition->starts_with("W/") && *etag == *condition;
  }
  std::optional<std::string> modified = scriptHeader(headers, "Last-Modified");
  return modified && *modified == *condition;
}

}  // namespace

// Returns the first field of that name, ignoring case; HeaderCount() shows whether there are more.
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

// For "bytes=500-999" the dash is at 9, so three characters are read and the result is 500. No
// Range, and a suffix such as "bytes=-5", give 0, the same as a range that starts at 0.
int64_t RecordedRequest::AskedFrom() const {
  std::optional<std::string> range = Header("Range");
  if (!range || !StartsWith(*range, "bytes=")) return 0;
  return parseNumber(std::string_view(*range).substr(6, range->find('-') - 6)).value_or(0);
}

Script Script::File(std::string body) {
  Script script;
  script.body = std::move(body);
  return script;
}

// An empty `reason` is replaced by the standard one when the answer is built.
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

// Port 0 lets the kernel choose. A failure is reported to the running test, not thrown.
ScriptedServer::ScriptedServer() {
  if (!listen(0)) ADD_FAILURE() << "scripted server cannot listen: " << std::strerror(errno);
}

// The order matters: first wake the threads that block on a socket or on cv_, then join the accept
// thread, then the connection threads.
ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    // Shuts the sockets down but does not close them. That wakes a blocked recv or send, while the
    // descriptor stays with its connection thread, which closes it.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  // On Linux this makes the blocked accept4 return with an error, which ends acceptLoop().
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  // No new connection threads start once the accept thread has ended.
  for (std::thread& t : connectionThreads_) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool ScriptedServer::listen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port may still have connections in TIME_WAIT when it is taken again.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // close() may change errno, and the constructor reports the errno of the call that failed.
    int error = errno;
    if (fd >= 0) ::close(fd);
    errno = error;
    return false;
  }
  listenFd_ = fd;
  // Read back from the socket because the port asked for may have been 0. ComeBack() passes this
  // number to get the same port again.
  port_ = ntohs(address.sin_port);
  // Started last, because acceptLoop() reads listenFd_ without a lock.
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

// Like ComeBack() and the destructor, this uses listenFd_ and acceptThread_ without mu_, so these
// calls must not overlap.
void ScriptedServer::GoDown() {
  if (listenFd_ < 0) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  // Joining before the close keeps accept4 away from a descriptor number that may be reused. It
  // also means that no connection can join openFds_ after the loop below.
  acceptThread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  std::lock_guard<std::mutex> lock(mu_);
  // The connection threads end by themselves after this; the destructor joins them later.
  for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
}

// Returns true at once if the server is up. Otherwise it takes the old port again, so URLs given
// out earlier still work.
bool ScriptedServer::ComeBack() { return listenFd_ >= 0 || listen(port_); }

// An answer already under way holds its own pointer to the old script and finishes with it.
void ScriptedServer::Serve(std::string path, Script script) {
  std::lock_guard<std::mutex> lock(mu_);
  serveLocked(path, std::make_shared<const Script>(std::move(script)));
}

// The caller holds mu_. The refused starts and the byte count begin anew with a script, but
// inFlight must stay, since places taken under the old script are still to be released. The turn
// of the nodes carries on as well.
void ScriptedServer::serveLocked(const std::string& path, std::shared_ptr<const Script> script) {
  PathState& state = paths_[path];
  state.refusedStarts.clear();
  state.bodyBytes = 0;
  scripts_[path] = std::move(script);
}

// Adds body bytes to the path's count and switches to the replacement once replaceAfter is
// reached.
void ScriptedServer::countSent(const std::string& path, const std::shared_ptr<const Script>& script, int64_t n) {
  if (!script || !script->replacement) return;
  std::lock_guard<std::mutex> lock(mu_);
  auto current = scripts_.find(path);
  // Bytes of a script that was replaced already count for nothing.
  if (current == scripts_.end() || current->second != script) return;
  int64_t& sent = paths_[path].bodyBytes;
  sent += n;
  // With replaceAfter at 1000, two writes of 600 bytes switch on the second, at 1200. Calling
  // Serve() here would lock mu_ a second time and hang. The count restarts at 0, so a replacement
  // can have its own replacement.
  if (sent >= script->replaceAfter) serveLocked(path, script->replacement);
}

std::string ScriptedServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ScriptedServer::Url(std::string_view pathAndQuery) const {
  return "http://" + HostPort() + std::string(pathAndQuery);
}

// Returns a copy, so the caller can read it while connection threads go on changing the records.
std::vector<RecordedRequest> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t ScriptedServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

// HEAD requests and refusals get an entry too, so entry i belongs to request fromRequest + i.
std::vector<SentBody> ScriptedServer::BodiesSent(size_t fromRequest) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<SentBody> sent;
  for (size_t i = fromRequest; i < requests_.size(); ++i) {
    sent.push_back({std::max<int64_t>(requests_[i].bodyFirst, 0), requests_[i].bodySent});
  }
  return sent;
}

int ScriptedServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

bool ScriptedServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  return WaitUntil([count](const std::vector<RecordedRequest>& seen) { return seen.size() >= count; }, timeout);
}

// `done` runs with mu_ held, so it must not call Requests() or other methods that lock. It is
// tried at once and again after each record; on timeout its last result is returned.
bool ScriptedServer::WaitUntil(const std::function<bool(const std::vector<RecordedRequest>&)>& done,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return recorded_.wait_for(lock, timeout, [&] { return done(requests_); });
}

// A counter and not a flag: each stall waits for a change from the number it saw, so one call ends
// all current stalls but none that begin later.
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
      // These errors concern one call or one connection. Other errors, such as the one after the
      // listening socket is shut down, end the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // The destructor has already gone through openFds_. A socket added now would not be shut down,
    // and joining its thread could block.
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Sends small writes at once instead of holding them back until earlier data is acknowledged,
    // so paced bodies keep their timing.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int number = ++connections_;
    openFds_.insert(fd);
    connectionThreads_.emplace_back([this, fd, number] { serveConnection(fd, number); });
  }
}

// A place among the requests of one path served at once, held from the
// request's head until its answer ends; released early before the answer's
// last write, so that a peer that saw the end never finds it still taken.
class ScriptedServer::Place {
 public:
  // Takes nothing yet; that is left to take(), which can fail.
  Place(ScriptedServer& server, std::string path) : server_(server), path_(std::move(path)) {}
  // Covers the ways out of answer() and serve() that do not release the place themselves.
  ~Place() { release(); }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  // Takes a place unless `limit` (0: none) are taken already.
  bool take(int limit) {
    std::lock_guard<std::mutex> lock(server_.mu_);
    int& inFlight = server_.paths_[path_].inFlight;
    // With a limit of 2, a third request is refused. held_ then stays false, so the destructor
    // gives nothing back.
    if (limit > 0 && inFlight >= limit) return false;
    ++inFlight;
    held_ = true;
    return true;
  }
  void release() {
    // Makes repeated calls harmless, since the destructor calls this again after an early release.
    // It locks mu_, so the caller must not hold it.
    if (!held_) return;
    std::lock_guard<std::mutex> lock(server_.mu_);
    --server_.paths_[path_].inFlight;
    held_ = false;
  }

 private:
  ScriptedServer& server_;
  std::string path_;
  bool held_ = false;
};

// `pending` lives as long as the connection: bytes that arrive after one head are the start of the
// next request, so requests sent back to back are answered in order.
void ScriptedServer::serveConnection(int fd, int number) {
  Connection connection;
  connection.fd = fd;
  connection.number = number;
  std::string pending;
  char chunk[16384];
  for (bool open = true; open;) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      // 0 means the peer closed or the socket was shut down by GoDown() or the destructor. An
      // incomplete head is dropped without an answer.
      if (n <= 0) {
        open = false;
        break;
      }
      pending.append(chunk, static_cast<size_t>(n));
    }
    if (!open) break;
    std::optional<RecordedRequest> request = parseRequest(std::string_view(pending).substr(0, end));
    // Comes after the parse, which reads straight from `pending`. The 4 is the blank line's
    // length. Requests are taken to end with their head; no request body is read.
    pending.erase(0, end + 4);
    if (!request) {
      SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    }
    request->connection = number;
    request->arrived = std::chrono::steady_clock::now();
    size_t index;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A connection gets its body number with its first request other than HEAD, so
      // slowConnection and silentConnection do not count connections that have sent only HEADs.
      if (request->method != "HEAD" && connection.bodyNumber == 0) connection.bodyNumber = ++bodyConnections_;
      request->bodyConnection = connection.bodyNumber;
      // Later changes go through the index, because push_back may move the records.
      index = requests_.size();
      requests_.push_back(*request);
    }
    // Waiting tests learn of the request on arrival, before its answer begins.
    recorded_.notify_all();
    open = answer(connection, index, *request);
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Removed and closed under one lock; otherwise GoDown() could shut down a descriptor number that
  // already belongs to another connection.
  openFds_.erase(fd);
  ::close(fd);
}

// The shared pointer keeps the script alive for the whole answer, even if the path gets a new one
// meanwhile.
std::shared_ptr<const Script> ScriptedServer::scriptFor(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = scripts_.find(path);
  return it == scripts_.end() ? nullptr : it->second;
}

// `change` runs with mu_ held and must not call anything that locks it.
void ScriptedServer::record(size_t index, const std::function<void(RecordedRequest&)>& change) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    change(requests_[index]);
  }
  recorded_.notify_all();
}

void ScriptedServer::recordWrite(size_t index) {
  // Taken before the lock, so that waiting for mu_ does not shift the recorded time.
  auto now = std::chrono::steady_clock::now();
  record(index, [now](RecordedRequest& r) { r.lastWrite = now; });
}

int ScriptedServer::nextNode(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  return paths_[path].answered++;
}

// insert() reports whether the start was new: the first request from byte 500 gives true, a retry
// from 500 false. Serve() clears the set.
bool ScriptedServer::firstTryFrom(const std::string& path, int64_t first) {
  std::lock_guard<std::mutex> lock(mu_);
  return paths_[path].refusedStarts.insert(first).second;
}

// Holds the answer until ReleaseStalls(). False means that the peer has gone or the server is
// stopping, and the answer must be given up.
bool ScriptedServer::stall(int fd, size_t index) {
  std::unique_lock<std::mutex> lock(mu_);
  // Recorded under the same lock as the release count is read, so that a
  // test that saw the record and then releases always ends this stall.
  requests_[index].stalled = true;
  recorded_.notify_all();
  uint64_t seen = releases_;
  while (!stopping_ && releases_ == seen) {
    // The short wait is there because nothing signals cv_ when a peer hangs up; the socket has to
    // be looked at from time to time.
    cv_.wait_for(lock, std::chrono::milliseconds(20));
    // A peer that hung up ends the stall.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char byte;
      // Peeking leaves the data for serveConnection(). A next request that is already waiting does
      // not end the stall, but an end of stream or an error does.
      if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
    }
  }
  return !stopping_;
}

// A pause that the destructor can cut short. False means that the server is stopping; a time
// already past returns at once.
bool ScriptedServer::waitUntil(std::chrono::steady_clock::time_point due) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_until(lock, due, [&] { return stopping_; });
  return !stopping_;
}

int64_t ScriptedServer::resetWhenDrained(int fd) {
  // A reset throws away what is still queued, so the server waits until the
  // peer has taken it: "N bytes, then a reset" then holds exactly. A peer
  // that does not read is not waited for long; what never left is returned.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int queued = 0;
  for (;;) {
    // Counts the bytes the peer has not acknowledged yet. If the count cannot be had, the queue is
    // taken as empty.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) queued = 0;
    auto now = std::chrono::steady_clock::now();
    if (queued <= 0 || now >= deadline || !waitUntil(now + std::chrono::milliseconds(2))) break;
  }
  // No FIN first: the close that follows sends only the reset, so the peer
  // sees a reset and not a short body.
  linger option{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  // The reset itself goes out when serveConnection() closes the socket, so callers must return
  // false. They take the returned bytes off bodySent.
  return std::max(queued, 0);
}

// Decides in a fixed order: the limit on requests at once, refusals of GETs, the refusal of a
// first try, the request's own fault, then the real answer. Returns whether the connection stays
// open.
bool ScriptedServer::answer(Connection& connection, size_t index, const RecordedRequest& request) {
  std::shared_ptr<const Script> found = scriptFor(request.path);
  // A path without a script gets an empty 404 through the same code. `found` stays null then, and
  // countSent() ignores the bytes.
  const Script notFound = found ? Script() : Script::Status(404);
  const Script& script = found ? *found : notFound;
  const bool head = request.method == "HEAD";
  const bool keepAlive = !EqualFoldAscii(request.Header("Connection").value_or(""), "close");

  Place place(*this, request.path);
  if (!place.take(script.maxConcurrent)) {
    return refuse(connection.fd, index, script.concurrencyRefusal, head, keepAlive);
  }
  if (script.getRefusal.status != 0 && !head) {
    // Given back before the refusal is written, so that a client that retries at once does not
    // meet its own old place.
    place.release();
    return refuse(connection.fd, index, script.getRefusal, head, keepAlive);
  }
  if (script.firstTryRefusal.status != 0 && !head) {
    std::optional<ByteRange> range = askedRange(request, static_cast<int64_t>(script.body.size()));
    // firstTryFrom() remembers the start it is asked about, so it must come last, after the range
    // is known to be usable. A first "bytes=500-" is refused and the next one served; requests
    // without a Range pass.
    if (range && range->satisfiable && firstTryFrom(request.path, range->first)) {
      place.release();
      return refuse(connection.fd, index, script.firstTryRefusal, head, keepAlive);
    }
  }
  const RequestFault fault = faultOf(script, request);
  if (fault.refuseStatus != 0) {
    place.release();
    return refuse(connection.fd, index, {fault.refuseStatus, fault.retryAfter}, head, keepAlive);
  }
  return serve(connection, index, request, script, found, fault, place);
}

// The body repeats the status, so a 503 carries "503 Service Unavailable" and a newline, 24 bytes.
// A HEAD gets the same Content-Length without the body.
bool ScriptedServer::refuse(int fd, size_t index, const Script::Refusal& refusal, bool head, bool keepAlive) {
  const std::string status = std::to_string(refusal.status) + " " + standardReason(refusal.status);
  const std::string body = status + "\n";
  std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
  if (!refusal.retryAfter.empty()) out += "Retry-After: " + refusal.retryAfter + "\r\n";
  out += "\r\n";
  if (!head) out += body;
  // Recorded before the write, so a test that has seen the answer also finds its status.
  record(index, [&](RecordedRequest& r) { r.status = refusal.status; });
  recordWrite(index);
  return SendAll(fd, out) && keepAlive;
}

// Goes from what happens before the head, through the head, to the body with its planned stops.
// `source` is the same script as `script`, passed as a pointer because countSent() compares
// identity. Returns whether the connection stays open.
bool ScriptedServer::serve(Connection& connection, size_t index, const RecordedRequest& request,
                           const Script& script, const std::shared_ptr<const Script>& source,
                           const RequestFault& fault, Place& place) {
  const int fd = connection.fd;
  const bool head = request.method == "HEAD";
  bool keepAlive = !EqualFoldAscii(request.Header("Connection").value_or(""), "close");
  const int64_t size = static_cast<int64_t>(script.body.size());
  const std::optional<ByteRange> asked = askedRange(request, size);

  if (fault.reset) {
    record(index, [](RecordedRequest& r) { r.reset = true; });
    resetConnection(fd);
    return false;
  }
  if (script.stallBeforeHead && !stall(fd, index)) return false;
  // The delay comes before the rejectHead check, so a rejected HEAD is late as well.
  if (head && script.headDelay.count() > 0 && !waitUntil(std::chrono::steady_clock::now() + script.headDelay)) {
    return false;
  }
  if (head && script.rejectHead) {
    place.release();
    record(index, [](RecordedRequest& r) { r.status = 405; });
    recordWrite(index);
    return SendAll(fd, "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0\r\n\r\n") && keepAlive;
  }

  int status = script.status;
  std::string reason = script.reason.empty() ? standardReason(status) : script.reason;
  int64_t first = 0;
  // An empty body gives -1, which makes the length below 0.
  int64_t last = size - 1;
  std::string extra;
  // The script's headers, and those of the node whose turn it is.
  std::vector<HeaderField> headers = script.headers;
  if (!script.nodes.empty()) {
    // The modulo makes the nodes take turns: with three of them, the fourth answer uses the first
    // again. HEADs that get this far take a turn too.
    const std::vector<HeaderField>& node = script.nodes[static_cast<size_t>(nextNode(request.path)) % script.nodes.size()];
    headers.insert(headers.end(), node.begin(), node.end());
  }
  // A script with a status other than 200 sends its body whole whatever the Range says.
  // ignoreRange affects GETs but not HEADs, so a HEAD can still promise ranges that the GET then
  // ignores.
  if (script.ranges && status == 200 && asked && !(fault.ignoreRange && !head) && ifRangeHolds(request, headers)) {
    if (!asked->satisfiable) {
      status = 416;
      reason = standardReason(416);
      // 0 to -1 is the empty span, so a 416 goes out without a body.
      first = 0;
      last = -1;
      extra = "Content-Range: bytes */" + std::to_string(size) + "\r\n";
    } else {
      status = 206;
      reason = standardReason(206);
      first = asked->first;
      // An overrun of 50 turns 100-199 into 100-249, held at the end of the body. Content-Range
      // names the widened range.
      last = std::min(asked->last + fault.overrun, size - 1);
      extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
              std::to_string(size) + "\r\n";
    }
  }
  // A view into the script's body, not a copy; the caller's pointer keeps it valid until the
  // answer ends.
  std::string_view body = std::string_view(script.body).substr(static_cast<size_t>(first),
                                                               static_cast<size_t>(std::max<int64_t>(0, last - first + 1)));

  std::string out = "HTTP/1.1 " + std::to_string(status) + (reason.empty() ? "" : " " + reason) + "\r\n";
  out += extra;
  switch (script.framing) {
    case Script::Framing::ContentLength:
      // headLength lets a HEAD announce another size than the GET sends.
      out += "Content-Length: " +
             std::to_string(head && script.headLength >= 0 ? static_cast<size_t>(script.headLength) : body.size()) +
             "\r\n";
      break;
    case Script::Framing::Chunked:
      out += "Transfer-Encoding: chunked\r\n";
      break;
    case Script::Framing::UntilClose:
      out += "Connection: close\r\n";
      // The close is the only mark of the body's end here, so the connection cannot be kept
      // whatever the client asked.
      keepAlive = false;
      break;
  }
  for (const HeaderField& field : headers) out += field.name + ": " + field.value + "\r\n";
  out += "\r\n";
  record(index, [&](RecordedRequest& r) {
    r.status = status;
    // A HEAD or an empty answer leaves bodyFirst unset, since no byte was sent from there.
    if (!head && !body.empty()) r.bodyFirst = first;
  });
  if (head) {
    place.release();
    recordWrite(index);
    return SendAll(fd, out) && keepAlive;
  }

  BodyPlan plan;
  plan.bytes = body;
  plan.chunked = script.framing == Script::Framing::Chunked;
  // Where the body stops early: a cut ends in a clean close, a reset in a reset.
  auto bytes = [](int64_t n) { return n >= 0 ? static_cast<size_t>(n) : SIZE_MAX; };
  // A negative setting means "not set" and becomes SIZE_MAX, so the std::min calls below pick the
  // stops that are set.
  const size_t cutAt = bytes(fault.cutAfter);
  size_t resetAt = bytes(fault.resetAfter);
  if (script.resetConnectionsAfter >= 0) {
    // This count runs over the whole connection: with a limit of 1000 and 700 bytes already sent,
    // this answer is reset after 300.
    resetAt = std::min(resetAt, bytes(std::max<int64_t>(0, script.resetConnectionsAfter - connection.bodyBytes)));
  }
  plan.stopAt = std::min(cutAt, resetAt);
  plan.stallAt = bytes(fault.stallAfter);
  // The silent connection goes silent in the answer that passes its count,
  // and not after an answer that ends right on it.
  bool silentHere = false;
  if (script.silentConnection > 0 && connection.bodyNumber == script.silentConnection && script.silentAfter >= 0 &&
      !connection.wentSilent) {
    size_t left = bytes(std::max<int64_t>(0, script.silentAfter - connection.bodyBytes));
    // With silentAfter at 1000 and 400 bytes sent, 600 are left. A body of 600 passes untouched
    // and the next answer stalls at its start, while a body of 601 stalls after 600. An earlier
    // stop or stall wins.
    if (left < std::min(body.size(), plan.stopAt) && left <= plan.stallAt) {
      plan.stallAt = left;
      silentHere = true;
    }
  }
  const bool slow = script.slowConnection > 0 && connection.bodyNumber == script.slowConnection;
  // The request's own rate comes first, then the slow connection's, then the script's.
  plan.bytesPerSecond = fault.rate > 0 ? fault.rate : slow ? script.slowRate : script.rate;

  BodyHooks hooks;
  hooks.beforeWrite = [&] { recordWrite(index); };
  hooks.waitUntil = [this](std::chrono::steady_clock::time_point due) { return waitUntil(due); };
  hooks.stall = [&] {
    // Set before the stall, so that a connection that was released does not go silent again in a
    // later answer.
    connection.wentSilent = connection.wentSilent || silentHere;
    return stall(fd, index);
  };
  // Keeps three counts in step: the connection's for limits across answers, the request's for
  // tests, and the path's for the script's replacement.
  hooks.sent = [&](size_t n) {
    connection.bodyBytes += static_cast<int64_t>(n);
    record(index, [n](RecordedRequest& r) { r.bodySent += static_cast<int64_t>(n); });
    countSent(request.path, source, static_cast<int64_t>(n));
  };
  hooks.beforeLastWrite = [&] { place.release(); };

  switch (SendBody(fd, std::move(out), plan, hooks)) {
    case BodyEnd::Complete:
      if (script.resetConnectionsAfter >= 0 && connection.bodyBytes >= script.resetConnectionsAfter) {
        // An answer that ends right on the count still gets the reset, at
        // once rather than at the next request: the peer sees a whole answer
        // and then its connection die.
        int64_t unsent = resetWhenDrained(fd);
        // The peer may have taken the whole answer before its connection dies; then the request is
        // not marked as reset. Bytes that never left are taken off its count.
        record(index, [unsent](RecordedRequest& r) {
          r.reset = unsent > 0;
          r.bodySent -= std::min(unsent, r.bodySent);
        });
        return false;
      }
      return keepAlive;
    case BodyEnd::Broken:
      return false;
    case BodyEnd::Stopped:
      break;
  }
  // Given back before the peer can see the connection end. It does nothing if the place was
  // released already.
  place.release();
  // On a tie the reset wins over the cut.
  if (resetAt <= cutAt) {
    int64_t unsent = resetWhenDrained(fd);
    record(index, [unsent](RecordedRequest& r) {
      r.reset = true;
      r.bodySent -= std::min(unsent, r.bodySent);
    });
    return false;
  }
  // Cut short: the peer sees a clean close before the declared end.
  ::shutdown(fd, SHUT_WR);
  return false;
}

}  // namespace kelto::testing
