#pragma once

// A scripted HTTP/1.1 server inside the test process, on an ephemeral
// loopback port. Each path gets a Script: a file to serve (with or without
// range support), any status and headers, a redirect, or a fault (a body cut
// short, a range served past its end, a stall, a reset), and the ways real
// servers misbehave over a whole download: uneven connection speeds,
// connections reset or gone silent, a cap on concurrent requests, a refusal
// of each range's first request, a fault drawn for each request, a server
// that is down for a while. Validators (an ETag or Last-Modified header of
// the script) decide If-Range as servers do, and a file can be replaced by
// another version in the middle of a download. Every request is recorded with its method,
// target and header lines, so tests can assert the exact fields a client
// sent, with what the server sent back, on which connection and when. One
// thread per connection; keep-alive works.
//
// Thread-safe. The destructor closes every connection and joins its threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
  // Place of that connection among the connections that asked for a body
  // (sent a request other than HEAD), from 1; 0 before it asked.
  int bodyConnection = 0;

  // What the server did, filled in while it answers: it sent the file's
  // bytes [bodyFirst, bodyFirst + bodySent).
  int status = 0;          // status answered; 0 while none was sent
  int64_t bodyFirst = -1;  // file offset of the body's first byte; -1 without a body
  int64_t bodySent = 0;    // body bytes sent, less any a reset kept from leaving
  bool reset = false;      // the answer ended in a reset of the connection
  bool stalled = false;    // the answer stalled (StallAfter, StallBeforeHead, SilentConnection)
  // When the server had read the request's head, and when it began the last
  // write of its answer (head or body bytes; the epoch while it wrote
  // nothing). The answer was under way at least from the one to the other:
  // both lie inside the time the client had the request open.
  std::chrono::steady_clock::time_point arrived{};
  std::chrono::steady_clock::time_point lastWrite{};

  // Value of the first field called `name` (any case).
  std::optional<std::string> Header(std::string_view name) const;
  size_t HeaderCount(std::string_view name) const;
  // The first byte a "Range: bytes=N-..." asks for; 0 without one.
  int64_t AskedFrom() const;
};

// The misbehaviour of one request, chosen as it arrives by a script's
// PerRequest function in place of the script's own faults. The default is a
// plain answer.
struct RequestFault {
  int refuseStatus = 0;      // answer with this status (503, 429 ...) and a short text instead
  std::string retryAfter;    // with the refusal, Retry-After: this value unless empty
  bool reset = false;        // reset the connection instead of answering
  int64_t resetAfter = -1;   // send the head and this many body bytes, then reset
  int64_t cutAfter = -1;     // send this many body bytes, then close
  int64_t stallAfter = -1;   // send this many body bytes, then go silent as StallAfter does
  int64_t overrun = 0;       // serve this many bytes past the asked range's end
  bool ignoreRange = false;  // answer a Range with 200 and the whole body
  int64_t rate = 0;          // body bytes per second of this answer; 0: the script's pace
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
  // Answers HEAD requests only after `delay`, as a server that is slow to
  // look a file up.
  Script& HeadDelay(std::chrono::milliseconds delay) { headDelay = delay; return *this; }
  // Resets the connection instead of answering.
  Script& ResetConnection() { reset = true; return *this; }
  // HEAD answers declare `n` as Content-Length instead of the body's size.
  Script& HeadLength(int64_t n) { headLength = n; return *this; }
  // Sends the head and `n` body bytes, then resets the connection.
  Script& ResetAfter(int64_t n) { resetAfter = n; return *this; }
  // Answers a Range with 200 and the whole body, as a server without range
  // support would (HEAD still announces ranges when Ranges() is set).
  Script& IgnoreRange() { ignoreRange = true; return *this; }
  // The file's validators, sent with every answer. A request with Range and
  // If-Range gets its range only when If-Range equals the ETag (a weak one
  // never matches) or, for a date, the Last-Modified value; otherwise the
  // whole body with 200, as RFC 9110 has it.
  Script& ETag(std::string value) { return Header("ETag", std::move(value)); }
  Script& LastModified(std::string httpDate) { return Header("Last-Modified", std::move(httpDate)); }
  // Once the answers of this path have sent `n` body bytes in all, `next`
  // takes this script's place, as when the file is replaced on the server:
  // answers under way finish with the old bytes, later requests get the new.
  Script& ReplaceAfter(int64_t n, Script next) {
    replaceAfter = n;
    replacement = std::make_shared<const Script>(std::move(next));
    return *this;
  }
  // Answers come from several servers behind one name, in turn: the nth
  // request of the path that gets this script's answer carries the headers
  // of node n mod nodes.size() besides the script's own, and If-Range is
  // decided by that node's validators. Nodes of a pool (same file, each its
  // own ETag or Last-Modified) or a redirector's mirrors (Status(302) with a
  // Location per node).
  Script& Nodes(std::vector<std::vector<HeaderField>> each) {
    nodes = std::move(each);
    return *this;
  }
  // The faults of this script (CutAfter, Overrun, StallAfter, ResetAfter,
  // ResetConnection, IgnoreRange) hit only GET requests whose Range starts at
  // byte `first`; every other request gets the plain answer. The behaviours
  // below apply to every request all the same.
  Script& FaultOnlyFrom(int64_t first) { faultFrom = first; return *this; }
  // The faults of this script hit GET requests only: HEAD gets the plain
  // answer, as from a server whose transfers fail while it still answers.
  Script& FaultGetsOnly() { faultGetsOnly = true; return *this; }
  // `choose` picks each request's fault as it arrives (HEAD requests too),
  // instead of the faults above. Called on the request's connection thread,
  // several at once: it must be thread-safe.
  Script& PerRequest(std::function<RequestFault(const RecordedRequest&)> choose) {
    perRequest = std::move(choose);
    return *this;
  }

  // The behaviours below belong to connections and to the server, over a
  // whole download. A connection's place among those that asked for a body
  // is `RecordedRequest::bodyConnection` ("the nth connection" below).

  // Sends the body bytes of every connection at `bytesPerSecond`.
  Script& Rate(int64_t bytesPerSecond) { rate = bytesPerSecond; return *this; }
  // Sends those of the `nth` connection at `bytesPerSecond` instead.
  Script& SlowConnection(int nth, int64_t bytesPerSecond) {
    slowConnection = nth;
    slowRate = bytesPerSecond;
    return *this;
  }
  // Resets every connection as soon as it has sent `n` body bytes, counted
  // over all its requests: in the middle of an answer, or right after one
  // that ends on the count. A new connection starts from 0 again.
  Script& ResetConnectionsAfter(int64_t n) { resetConnectionsAfter = n; return *this; }
  // The `nth` connection goes silent once it has sent `n` body bytes over all
  // its requests, keeping its socket open, until ReleaseStalls(), the peer
  // closing or the server stopping; once released it never stalls again.
  Script& SilentConnection(int nth, int64_t n) {
    silentConnection = nth;
    silentAfter = n;
    return *this;
  }
  // At most `k` requests of this path are served at once, counted from a
  // request's head until its answer ends, as nginx's limit_conn counts (idle
  // keep-alive connections hold no place). Those beyond are refused with
  // `status` (503 or 429) and, unless empty, Retry-After: `retryAfter`
  // (seconds or an HTTP date); the connection stays open for the next
  // request, as nginx keeps it.
  Script& MaxConcurrentRequests(int k, int status = 503, std::string retryAfter = "") {
    maxConcurrent = k;
    concurrencyRefusal = {status, std::move(retryAfter)};
    return *this;
  }
  // Refuses the first GET whose Range starts at each byte with `status` and
  // Retry-After: `retryAfter`; the next GET from that byte is served. GETs
  // without a Range and HEAD requests are always served.
  Script& RefuseFirstTryOfEachRange(int status = 503, std::string retryAfter = "1") {
    firstTryRefusal = {status, std::move(retryAfter)};
    return *this;
  }
  // Refuses every GET with `status` and, unless empty, Retry-After:
  // `retryAfter`; HEAD requests are served.
  Script& RefuseGets(int status = 503, std::string retryAfter = "") {
    getRefusal = {status, std::move(retryAfter)};
    return *this;
  }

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
  std::chrono::milliseconds headDelay{0};
  bool reset = false;
  int64_t resetAfter = -1;
  bool ignoreRange = false;
  int64_t faultFrom = -1;
  bool faultGetsOnly = false;
  int64_t headLength = -1;
  int64_t replaceAfter = -1;
  std::shared_ptr<const Script> replacement;
  std::function<RequestFault(const RecordedRequest&)> perRequest;
  std::vector<std::vector<HeaderField>> nodes;

  struct Refusal {
    int status = 0;  // 0: none
    std::string retryAfter;
  };
  int64_t rate = 0;
  int slowConnection = 0;
  int64_t slowRate = 0;
  int64_t resetConnectionsAfter = -1;
  int silentConnection = 0;
  int64_t silentAfter = -1;
  int maxConcurrent = 0;
  Refusal concurrencyRefusal;
  Refusal firstTryRefusal;
  Refusal getRefusal;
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

  // A server that goes down for a while: GoDown closes the listening socket
  // and every open connection, so that connecting is refused, until
  // ComeBack listens again on the same port (false when it cannot). Called
  // by the test's thread.
  void GoDown();
  bool ComeBack();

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
  // Waits until `done` holds for the recorded requests, looked at after
  // each change of them; false on timeout.
  bool WaitUntil(const std::function<bool(const std::vector<RecordedRequest>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Lets every stalled answer go on: those recorded as stalled by now;
  // stalls that start later still stall.
  void ReleaseStalls();

 private:
  // One connection's own state, kept by its thread.
  struct Connection {
    int fd = -1;
    int number = 0;
    int bodyNumber = 0;      // its bodyConnection, once it asked for a body
    int64_t bodyBytes = 0;   // body bytes sent over all its requests
    bool wentSilent = false;
  };
  // Per path, over all connections; kept across Serve() except the refused
  // starts and the bytes sent, which count for the current script.
  struct PathState {
    int inFlight = 0;
    std::set<int64_t> refusedStarts;
    int64_t bodyBytes = 0;
    int answered = 0;  // answers sent with a node's headers (Nodes)
  };
  class Place;

  // Opens the listening socket on `port` (0: any) and starts accepting.
  bool listen(int port);
  void acceptLoop();
  void serveConnection(int fd, int number);
  // Answers the request recorded at `index`; false when the connection must close.
  bool answer(Connection& connection, size_t index, const RecordedRequest& request);
  // Sends a script's answer with `fault` once any refusal has been ruled out.
  // `source` is the script as served for the path (null for an unknown one).
  bool serve(Connection& connection, size_t index, const RecordedRequest& request, const Script& script,
             const std::shared_ptr<const Script>& source, const RequestFault& fault, Place& place);
  bool refuse(int fd, size_t index, const Script::Refusal& refusal, bool head, bool keepAlive);
  // True for the first GET from `first` of `path` since its script was set.
  bool firstTryFrom(const std::string& path, int64_t first);
  // The turn of the next node of `path` to answer (Nodes), counting it.
  int nextNode(const std::string& path);
  // Resets the connection once its peer has taken what was sent (or a
  // moment has passed); returns the bytes that never left.
  int64_t resetWhenDrained(int fd);
  // Records the request at `index` as stalled, then waits for
  // ReleaseStalls, the peer closing or the server stopping; true when released.
  bool stall(int fd, size_t index);
  // Waits until `due`; false when the server stops first.
  bool waitUntil(std::chrono::steady_clock::time_point due);
  void record(size_t index, const std::function<void(RecordedRequest&)>& change);
  // Records that the answer to the request at `index` begins a write now.
  void recordWrite(size_t index);
  std::shared_ptr<const Script> scriptFor(const std::string& path) const;
  // Counts `n` body bytes sent for `path` under `script`, and puts its
  // replacement in place once they reach its count.
  void countSent(const std::string& path, const std::shared_ptr<const Script>& script, int64_t n);
  void serveLocked(const std::string& path, std::shared_ptr<const Script> script);

  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;        // stalls, paces, stopping
  mutable std::condition_variable recorded_;  // requests_ changed
  bool stopping_ = false;
  uint64_t releases_ = 0;
  // Shared with the answers under way, so that a request never copies a body.
  std::map<std::string, std::shared_ptr<const Script>> scripts_;
  std::map<std::string, PathState> paths_;
  std::vector<RecordedRequest> requests_;
  int connections_ = 0;
  int bodyConnections_ = 0;
  std::set<int> openFds_;
  std::vector<std::thread> connectionThreads_;
};

}  // namespace kelto::testing
