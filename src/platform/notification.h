#pragma once

// Desktop notifications: a short note the desktop shows outside the window
// (a finished download while the window is in the background). On Linux the
// freedesktop notification service over the session D-Bus (through gdbus,
// with an argument vector); on Windows a balloon of a notification-area
// icon. Showing never waits, and a desktop without the service shows
// nothing: the program works the same without it.
//
// The thread that creates a Notifier calls all of its functions; on Windows
// it must also be a thread that handles window messages (the GUI thread).

#include <cstdint>
#include <string>

namespace kelto::platform {

class Notifier {
 public:
  // `appName` names the sender in the desktop's list of notifications.
  explicit Notifier(std::string appName);
  ~Notifier();  // Windows: takes the notification-area icon away
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Shows `title` with `body` under it. Plain text: nothing in either is
  // read as markup.
  void Show(const std::string& title, const std::string& body);

 private:
  std::string appName_;
  intptr_t window_ = 0;  // Windows: the hidden window that owns the icon; 0 until the first note
};

}  // namespace kelto::platform
