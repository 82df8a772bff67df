#pragma once

// A private X server for tests that show windows: Xvfb on a display number
// it picks itself (-displayfd), so tests running side by side never race for
// one, and which is only handed out once it answers a client.
//
// Usage:
//   XServer x;
//   ASSERT_TRUE(x.ok()) << x.error();
//   setenv("DISPLAY", x.display().c_str(), 1);

#include <sys/types.h>

#include <string>

namespace kelto::testing {

class XServer {
 public:
  // Path of Xvfb, or "" when it is not installed.
  static std::string BinaryPath();

  // A 1280x800 screen of 24-bit colour.
  XServer();
  // Ends the server.
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  // ":<number>".
  const std::string& display() const { return display_; }

 private:
  void stop();

  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace kelto::testing
