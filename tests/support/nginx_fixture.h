#pragma once

// A private nginx on loopback serving one folder over HTTP and HTTPS, for
// tests that want a real server. It runs as a child process in the
// foreground (no daemon, no master), as the current user, with its
// configuration, pid, temporary and log files in a temporary folder. The
// HTTPS side uses a certificate for 127.0.0.1 and localhost signed by a CA
// made for this instance with the openssl command; caFile() names that CA
// for the client to trust.
//
// Usage:
//   KELTO_SKIP_WITHOUT_NGINX();
//   NginxServer nginx(folder);
//   ASSERT_TRUE(nginx.ok()) << nginx.error();

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/required_tools.h"
#include "support/sent_bodies.h"
#include "support/temp_dir.h"

namespace kelto::testing {

class NginxServer {
 public:
  // Path of the nginx binary, or "" when it is not installed.
  static std::string BinaryPath();

  // `limitRate`: bytes per second for each connection; 0 for no limit.
  explicit NginxServer(std::string root, int64_t limitRate = 0);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  // "http://127.0.0.1:port" / "https://127.0.0.1:port" followed by `path`.
  // Paths under "/whole/" name the same files, served without range support.
  std::string HttpUrl(std::string_view path) const;
  std::string HttpsUrl(std::string_view path) const;
  const std::string& caFile() const { return caFile_; }
  // The error log, for failure messages.
  std::string ErrorLog() const;
  // One line per request, in nginx's combined format, written unbuffered
  // just after the answer has been sent.
  std::string AccessLog() const;
  size_t AccessLogLines() const;
  // The bodies sent for the access log's lines from number `fromLine` on
  // (counted from 0), with the first byte each request asked for.
  std::vector<SentBody> BodiesSent(size_t fromLine = 0) const;
  // Waits until nginx holds no connection but the one asking: every request
  // has then ended and is in the access log. nginx logs a request when it
  // ends, which for a client that was killed can be a while after the kill.
  // False on timeout.
  bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  bool makeCertificates();
  bool start();
  void stop();

  std::string root_;
  int64_t limitRate_ = 0;
  TempDir dir_;
  std::string caFile_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace kelto::testing

// Skips the current test when nginx is not installed (scripts/setup.sh
// installs it); fails it under CI.
#define KELTO_SKIP_WITHOUT_NGINX()                                                                 \
  do {                                                                                              \
    if (::kelto::testing::NginxServer::BinaryPath().empty()) {                                     \
      KELTO_SKIP_FOR_MISSING_TOOL("nginx is not installed (scripts/setup.sh installs it); skipping this test"); \
    }                                                                                               \
  } while (0)
