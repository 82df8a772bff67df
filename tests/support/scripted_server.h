#pragma once

// A scripted HTTP/1.1 server inside the test process, on an ephemeral
// loopback port. Each path gets a Script: a file to serve (with or without
// range support), any status and headers, a redirect, or a fault (a body cut
// short, a range served past its end, a stall, a reset). Every request is
// recorded with its method, target and header lines, so tests can assert the
// exact fields a client sent. One thread per connection; keep-alive works.
//
// Thread-safe. The destructor closes every connection and joins its threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/sent_bodies.h"

namespace kelto::testing {

struct HeaderField {
  std::string name;
  std::string value;
};

struct RecordedRequest {
  std::string method;
  // As written in the request line: "/f?x=1", or "http://host/f" when the
  // server is addressed as a proxy.
  std::string target;
  std::string path;  // target's path without query: "/f"
  std::vector<HeaderField> headers;
  int connection = 0;  // number of the connection it came on, from 1

  // Value of the first field called `name` (any case).
  std::optional<std::string> Header(std::string_view name) const;
  size_t HeaderCount(std::string_view name) const;
};

// How a path answers; built in one expression:
//   Script::File(data).Ranges().Header("ETag", "\"v1\"").StallAfter(1000)
// Faults apply to GET bodies.
struct Script {
  enum class Framing { ContentLength, Chunked, UntilClose };

  static Script File(std::string body);
  static Script Status(int status, std::string reason = "");
  static Script Redirect(std::string location, int status = 302);

  // Answer "Range: bytes=a-b", "bytes=a-" and "bytes=-n" of a 200 script with
  // 206 and Content-Range (416 when the range starts past the end); without
  // it a Range is ignored and the whole body comes with the script's status.
  Script& Ranges() { ranges = true; return *this; }
  Script& RejectHead() { rejectHead = true; return *this; }  // HEAD gets 405
  Script& Header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
  }
  Script& Reason(std::string text) { reason = std::move(text); return *this; }
  Script& Chunked() { framing = Framing::Chunked; return *this; }
  Script& UntilClose() { framing = Framing::UntilClose; return *this; }
  // Sends `n` body bytes, then closes; the declared length stays the full one.
  Script& CutAfter(int64_t n) { cutAfter = n; return *this; }
  // Serves `n` bytes past the asked range's end, declared as such.
  Script& Overrun(int64_t n) { overrun = n; return *this; }
  // Sends the head and `n` body bytes, then stalls until ReleaseStalls(),
  // the peer closing or the server stopping.
  Script& StallAfter(int64_t n) { stallAfter = n; return *this; }
  Script& StallBeforeHead() { stallBeforeHead = true; return *this; }
  // Resets the connection instead of answering.
  Script& ResetConnection() { reset = true; return *this; }
  // HEAD answers declare `n` as Content-Length instead of the body's size.
  Script& HeadLength(int64_t n) { headLength = n; return *this; }
  // Sends the head and `n` body bytes, then resets the connection.
  Script& ResetAfter(int64_t n) { resetAfter = n; return *this; }
  // Answers a Range with 200 and the whole body, as a server without range
  // support would (HEAD still announces ranges when Ranges() is set).
  Script& IgnoreRange() { ignoreRange = true; return *this; }
  // The faults of this script (CutAfter, Overrun, StallAfter, ResetAfter,
  // ResetConnection, IgnoreRange) hit only GET requests whose Range starts at
  // byte `first`; every other request gets the plain answer.
  Script& FaultOnlyFrom(int64_t first) { faultFrom = first; return *this; }

  int status = 200;
  std::string reason;  // empty: the usual reason phrase of `status`
  std::string body;
  std::vector<HeaderField> headers;
  bool ranges = false;
  bool rejectHead = false;
  Framing framing = Framing::ContentLength;
  int64_t cutAfter = -1;
  int64_t overrun = 0;
  int64_t stallAfter = -1;
  bool stallBeforeHead = false;
  bool reset = false;
  int64_t resetAfter = -1;
  bool ignoreRange = false;
  int64_t faultFrom = -1;
  int64_t headLength = -1;
};

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Sets how `path` ("/f", without query) answers; replaces an earlier script.
  // Unknown paths get 404 Not Found.
  void Serve(std::string path, Script script);

  int port() const { return port_; }
  std::string HostPort() const;  // "127.0.0.1:port"
  // "http://127.0.0.1:port" followed by `pathAndQuery`.
  std::string Url(std::string_view pathAndQuery) const;

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  int ConnectionCount() const;
  // The bodies sent for the requests from number `fromRequest` on (counted
  // from 0, in the order of Requests()), so far.
  std::vector<SentBody> BodiesSent(size_t fromRequest = 0) const;
  // Waits until at least `count` requests arrived; false on timeout.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Lets every stalled answer go on (stalls that start later still stall).
  void ReleaseStalls();

 private:
  void acceptLoop();
  void serveConnection(int fd, int number);
  // Answers one request; false when the connection must close.
  bool answer(int fd, const RecordedRequest& request, size_t index);
  // Waits for ReleaseStalls, the peer closing or the server stopping; true
  // when released.
  bool stall(int fd);
  std::optional<Script> scriptFor(const std::string& path) const;

  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  uint64_t releases_ = 0;
  std::map<std::string, Script> scripts_;
  std::vector<RecordedRequest> requests_;
  int connections_ = 0;
  std::set<int> openFds_;
  std::vector<std::thread> connectionThreads_;
  std::vector<int64_t> bodyBytes_;  // per request, as in requests_
};

}  // namespace kelto::testing
