#pragma once

// The program's HTTP/1.1 client over libcurl.
//
// One HttpClient is shared by every probe and worker. It runs one network
// thread that drives all transfers through one libcurl multi handle, which
// also keeps the connection pool; callers on other threads submit a request
// and wait for its outcome. Every wait is bound to the request's CancelToken:
// cancelling it, or its deadline passing, ends the transfer within
// milliseconds and makes Send/Read fail with the token's Err().
//
// Settings (fixed unless HttpClientOptions says otherwise):
//   proxy                 HTTP_PROXY / HTTPS_PROXY / NO_PROXY, upper or lower
//                         case, read for every request (proxy_env.h); loopback
//                         hosts never use a proxy
//   connect timeout       30 s, TCP connect and TLS handshake together
//                         (libcurl's CURLOPT_CONNECTTIMEOUT)
//   TLS handshake         15 s from the start of the handshake; timed by the
//                         network thread from libcurl's SSL context hook, so
//                         only with TLS back-ends that have it (OpenSSL does)
//   response head         30 s from the request being written to its answer's
//                         head being complete, for every hop of a redirect;
//                         timed by the network thread (libcurl has no such
//                         option)
//   TCP keep-alive        30 s
//   protocol              HTTP/1.1 only (TLS offers only http/1.1)
//   pool                  at most 128 idle connections in all and 80
//                         connections per host: the engine's 64 range
//                         transfers and room for short requests (probes)
//                         beside them; idle ones close after 60 s
//   interim 100 wait      1 s
//   buffers               256 KiB receive, 64 KiB send
//   compression           none asked for, none decoded
//   overall timeout       none
//   redirects             followed, at most 10 in a row
//   TLS                   always verified: the system's CA store plus
//                         HttpClientOptions::extraCaFile (which takes the
//                         bundle's place while libcurl's CA folder, the
//                         same system roots, stays in use)

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "net/response_head.h"
#include "net/session.h"

namespace kelto {

class HttpTransfer;
class TransferLoop;

struct HttpClientOptions {
  // PEM file of further CA certificates to trust besides the system's; empty
  // for none.
  std::string extraCaFile;
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds tlsHandshakeTimeout{15000};
  std::chrono::milliseconds responseHeaderTimeout{30000};
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "HEAD"
  std::string url;
  // Sent as given; Set replaces an earlier value. libcurl's own "Accept: */*"
  // is sent only when this holds an Accept field.
  Headers headers;
  // The session's cookies, for libcurl's cookie engine (see session.h): each
  // is sent only to the hosts and paths it belongs to, redirects included.
  std::vector<Cookie> cookies;
  // Sent on a new connection instead of one from the pool: after a broken
  // transfer, a pooled connection to the same server may be broken too.
  bool freshConnection = false;
  // Called on the network thread each time the request is about to go out on
  // a connection that is ready (libcurl's pre-request hook; again for each
  // hop of a redirect). Before that the request waits for a connection, in
  // libcurl's queue when the host has all the connections it may have. Must
  // return quickly.
  std::function<void()> onSent = nullptr;
  // Above 0: the transfer fails with "操作超时" once this long has passed
  // since the request first went out, whatever it waits for by then; the
  // wait for a connection does not count.
  std::chrono::milliseconds sentTimeout{0};
};

// Adds the session's headers and cookies to `request`; Range and If-Range
// set later by the caller win over the session's.
void ApplySession(const RequestSession& session, HttpRequest& request);

// A request for `url`, or the error that the link cannot be parsed or that
// the method or scheme is not supported (only GET and HEAD over http and
// https are).
Result<HttpRequest> NewHttpRequest(std::string method, std::string url);

// An answer whose head has arrived; its body streams through Read. Used by
// one thread at a time. Destroying it ends the transfer; the connection
// stays in the pool when the body was read to its end (or only a small rest
// was left, which is then drained in the background).
class HttpResponse {
 public:
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  // Status, headers of the final answer, declared length, final address.
  const ResponseHead& head() const { return head_; }

  // Blocks until body bytes are there and copies up to `capacity` of them
  // into `buffer`: it returns when the buffer is full, or when it holds bytes
  // and no more have arrived for now, or at the end of the body. Returns the
  // number of bytes, 0 at the end of the body (and on every later call), or
  // the transfer's error (the token's Err() once the token has ended).
  // `capacity` must be above 0.
  Result<size_t> Read(char* buffer, size_t capacity);

  // True after a Read failed because the server closed the connection before
  // the body reached its declared length.
  bool BodyCutShort() const;

  // Ends the transfer at once; later Reads fail. Destruction does the same.
  void Close();

 private:
  friend class HttpClient;
  HttpResponse(std::shared_ptr<TransferLoop> loop, std::shared_ptr<HttpTransfer> transfer, ResponseHead head);

  std::shared_ptr<TransferLoop> loop_;
  std::shared_ptr<HttpTransfer> transfer_;
  ResponseHead head_;
};

// Thread-safe; construct once and share. Destroying the client stops its
// network thread and fails transfers still running; responses may outlive it.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and waits for the head of the final answer (after
  // redirects), whatever its status. Fails with the link's parse error, a
  // transport error in the user's words with its kind (net/transfer_error.h;
  // the method, the link with passwords shown as *** and libcurl's own
  // wording go to the log), or the token's Err() when the token ends first.
  Result<std::unique_ptr<HttpResponse>> Send(const HttpRequest& request, const CancelToken& token);

 private:
  HttpClientOptions options_;
  std::shared_ptr<TransferLoop> loop_;
};

}  // namespace kelto
