// Desktop notifications reach the session bus as the freedesktop service's
// Notify call, whatever the texts hold.

#include "platform/notification.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

// A private session bus with a monitor that prints every Notify call sent on it.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                                              "--address=unix:path=" + dir_.file("bus")},
                    dir_.path());
    for (int i = 0; i < 100 && address_.empty(); ++i) {
      std::string out = daemon_->Stdout();
      if (size_t end = out.find('\n'); end != std::string::npos) address_ = out.substr(0, end);
      std::this_thread::sleep_for(50ms);
    }
    if (address_.empty()) return;
    TempDir& monitorDir = monitorDir_;
    monitor_.emplace(std::vector<std::string>{"/usr/bin/dbus-monitor", "--address", address_,
                                               "interface='org.freedesktop.Notifications',member='Notify'"},
                     monitorDir.path());
    // The monitor says it is listening with its first signal line.
    for (int i = 0; i < 100 && monitor_->Stdout().find("NameAcquired") == std::string::npos; ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  bool ok() const { return !address_.empty() && monitor_ && monitor_->Stdout().find("NameAcquired") != std::string::npos; }
  const std::string& address() const { return address_; }
  std::string Seen() const { return monitor_ ? monitor_->Stdout() : std::string(); }

 private:
  TempDir dir_;
  TempDir monitorDir_;
  std::optional<ChildProcess> daemon_;
  std::optional<ChildProcess> monitor_;
  std::string address_;
};

class NotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    saved_ = bus ? std::optional<std::string>(bus) : std::nullopt;
  }
  void TearDown() override {
    if (saved_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(NotificationTest, NotifyCallCarriesTheTextsAsTheyAre) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon and dbus-monitor are part of the set-up";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  Notifier notifier("Kelto 高速下载器");
  // Texts a server or a user chose: quotes, backslashes, a line break and
  // what a markup-reading desktop would take for a tag.
  notifier.Show("下载完成", "it's \"a\" \\ <b>file</b>\n第二行.iso");
  std::string seen;
  for (int i = 0; i < 200; ++i) {
    seen = bus.Seen();
    if (seen.find("第二行") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(seen.find("member=Notify"), std::string::npos) << seen;
  EXPECT_NE(seen.find("string \"Kelto 高速下载器\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("string \"下载完成\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("string \"it's \"a\" \\ &lt;b&gt;file&lt;/b&gt;\n第二行.iso\""), std::string::npos) << seen;
}

}  // namespace
}  // namespace kelto::platform
