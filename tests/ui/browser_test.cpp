// The extension in real browsers: Debian's chromium (headless, new mode) with
// the unpacked extension, and Firefox ESR with its build of it, each with the
// native host registered where the installer puts it, on a loopback page that
// sets a session cookie and starts its downloads. One click is one hand-off,
// with the cookies of the link's own path, the page as Referer and the
// browser's User-Agent; blob: and data: links stay with the browser. With the
// real window behind the host, the file the server gives only to that session
// is downloaded byte for byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/path.h"
#include "config/config.h"
#include "installer/uninstall/browser_hosts.h"
#include "platform/files.h"
#include "platform/instance_channel.h"
#include "support/child_process.h"
#include "support/required_tools.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"
#include "support/x_server.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::RequestFault;
using testing::Script;

constexpr char kExtensionId[] = "jnelblmhdofeiikgeejjipkjclfgihhf";
constexpr char kCookie[] = "sid=s3cret";
constexpr char kFirefoxId[] = "kelto-downloader@kelto.io";
// Firefox names an extension's pages by a random id per profile; the test's
// profile fixes it.
constexpr char kFirefoxUuid[] = "2f0a9c7e-5b1d-4c3e-9a8f-1b2c3d4e5f60";

// Polls `done` until it holds or `limit` has passed.
template <typename F>
bool eventually(F done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One request to the browser's DevTools HTTP endpoint on loopback; the body
// of the answer, or nothing when it could not be asked.
std::optional<std::string> askDevTools(int port, const std::string& method, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  const size_t body = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return std::nullopt;
  return answer.substr(body + 4);
}

// Whether a process runs (a zombie has ended).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class HandOffs;

class BrowserExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const bool firefox = std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name()).find(
                             "Firefox") != std::string_view::npos;
    const char* program = firefox ? "firefox-esr" : "chromium";
    (firefox ? firefox_ : chromium_) = testing::FindProgram(program);
    if ((firefox ? firefox_ : chromium_).empty()) KELTO_SKIP_WITHOUT_PROGRAM(program);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "DISPLAY"}) {
      const char* v = std::getenv(name);
      savedEnv_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    config_ = home_.file(".config");
    runtime_ = home_.file("run");
    app_ = home_.file("app");
    saved_ = home_.file("saved");
    downloads_ = home_.file("Downloads");
    profile_ = JoinPath(config_, "chromium");
    for (const std::string& dir : {JoinPath(config_, kSettingsFolderName), runtime_, app_, saved_, downloads_,
                                   JoinPath(profile_, "Default")}) {
      std::filesystem::create_directories(dir);
    }
    ::chmod(runtime_.c_str(), 0700);
    home_.write(".config/" + std::string(kSettingsFolderName) + "/config.json",
                "{\"save_path\": \"" + saved_ + "\", \"threads\": 4}");
    // The page's downloads after the first are let through without asking,
    // into a folder of the test's own.
    home_.write(".config/chromium/Default/Preferences",
                "{\"profile\": {\"default_content_setting_values\": {\"automatic_downloads\": 1}},"
                " \"download\": {\"prompt_for_download\": false, \"default_directory\": \"" +
                    downloads_ + "\"}}");
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);

    // The host as installed, registered where the installer registers it; the
    // browser profile is the user's Chromium folder, where it looks.
    const std::string host = JoinPath(app_, "kelto-native-host");
    std::filesystem::copy_file(KELTO_NATIVE_HOST_PATH, host);
    Result<void> registered = writeBrowserHosts(app_, host);
    ASSERT_TRUE(registered.ok()) << registered.error().message();

    page_ = server_.Url("/site/page.html");
    fileUrl_ = server_.Url("/files/report.bin");
    // Clicks on the file, then on a data: and a blob: link, once /go answers
    // (the test lets it once the extension listens). The session cookie is
    // the site's; the other belongs to the page's path only and must not go
    // with the file.
    server_.Serve("/site/page.html",
                  Script::File("<!doctype html><meta charset=utf-8>"
                               "<a id=f href=\"/files/report.bin\">file</a>"
                               "<a id=d download=\"d.txt\" href=\"data:text/plain;base64,ZGF0YQ==\">data</a>"
                               "<a id=b download=\"b.txt\">blob</a>"
                               "<script>"
                               "document.getElementById('b').href = URL.createObjectURL(new Blob(['blob']));"
                               "(async () => {"
                               "  while (!(await fetch('/go', {cache: 'no-store'}).catch(() => ({}))).ok)"
                               "    await new Promise((r) => setTimeout(r, 100));"
                               "  for (const id of ['f', 'd', 'b']) document.getElementById(id).click();"
                               "})();"
                               "</script>")
                      .Header("Content-Type", "text/html; charset=utf-8")
                      .Header("Set-Cookie", std::string(kCookie) + "; Path=/; HttpOnly")
                      .Header("Set-Cookie", "pageonly=1; Path=/site"));
    // Only the session coming from the page gets the file.
    server_.Serve("/files/report.bin",
                  Script::File(body_)
                      .Ranges()
                      .Header("Content-Type", "application/octet-stream")
                      .Header("Content-Disposition", "attachment; filename=\"report.bin\"")
                      .PerRequest([page = page_](const RecordedRequest& r) {
                        RequestFault f;
                        if (r.Header("Cookie") != std::string(kCookie) || r.Header("Referer") != page) {
                          f.refuseStatus = 403;
                        }
                        return f;
                      }));
  }

  // Lets the page click.
  void go() { server_.Serve("/go", Script::File("go")); }

  // Starts Firefox ESR on the extension's popup, whose question whether the
  // downloader runs wakes the extension and reaches the host, and on the page.
  void browseFirefox() {
    const std::string profile = home_.file("firefox");
    std::filesystem::create_directories(JoinPath(profile, "extensions"));
    // An unsigned extension from the profile's folder, which ESR may run.
    std::filesystem::copy_file(KELTO_FIREFOX_XPI, JoinPath(profile, "extensions/" + std::string(kFirefoxId) + ".xpi"));
    home_.write("firefox/user.js",
                "user_pref(\"xpinstall.signatures.required\", false);\n"
                "user_pref(\"extensions.autoDisableScopes\", 0);\n"
                "user_pref(\"extensions.enabledScopes\", 15);\n"
                "user_pref(\"extensions.webextensions.uuids\", \"{\\\"" + std::string(kFirefoxId) + "\\\":\\\"" +
                    kFirefoxUuid + "\\\"}\");\n"
                "user_pref(\"browser.download.folderList\", 2);\n"
                "user_pref(\"browser.download.dir\", \"" + downloads_ + "\");\n"
                "user_pref(\"browser.download.useDownloadDir\", true);\n"
                "user_pref(\"browser.download.always_ask_before_handling_new_types\", false);\n"
                "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n");
    browser_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{firefox_, "--headless", "--no-remote", "--profile", profile,
                                 "moz-extension://" + std::string(kFirefoxUuid) + "/popup.html", page_},
        home_.path(),
        std::vector<std::string>{"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + config_, "XDG_RUNTIME_DIR=" + runtime_});
    ASSERT_TRUE(browser_->started());
  }

  void TearDown() override {
    if (browser_) {
      // A browser that ends by itself ends its hosts too.
      browser_->Signal(SIGTERM);
      if (browser_->Wait(30s) < 0) ADD_FAILURE() << "the browser did not end";
    }
    for (const auto& [name, value] : savedEnv_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  // Starts the browser on an empty page and, once the extension's worker
  // runs (its listeners are then in place), opens the test's page.
  void browse(const std::string& display = "") {
    std::vector<std::string> env = {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + config_,
                                    "XDG_RUNTIME_DIR=" + runtime_};
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    browser_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{chromium_, "--headless=new", "--no-sandbox", "--no-first-run",
                                 "--no-default-browser-check", "--remote-debugging-port=0",
                                 "--user-data-dir=" + profile_, "--load-extension=" KELTO_EXTENSION_DIR,
                                 "about:blank"},
        home_.path(), env);
    ASSERT_TRUE(browser_->started());
    const std::string portFile = JoinPath(profile_, "DevToolsActivePort");
    int port = 0;
    ASSERT_TRUE(eventually(
        [&] {
          std::ifstream in(portFile);
          return static_cast<bool>(in >> port) && port > 0;
        },
        60s))
        << browser_->Stderr();
    const std::string worker = "chrome-extension://" + std::string(kExtensionId) + "/background.js";
    ASSERT_TRUE(eventually(
        [&] {
          std::optional<std::string> targets = askDevTools(port, "GET", "/json/list");
          return targets && targets->find("\"url\": \"" + worker + "\"") != std::string::npos;
        },
        60s))
        << "the extension's worker never ran\n"
        << askDevTools(port, "GET", "/json/list").value_or("") << browser_->Stderr();
    go();
    ASSERT_TRUE(askDevTools(port, "PUT", "/json/new?" + page_).has_value());
  }

  // The browser's own downloads of the data: and blob: links, both complete
  // (the browser names a file so only once it has all of it).
  bool browserKeptItsOwn() const {
    return std::filesystem::exists(JoinPath(downloads_, "b.txt")) && std::filesystem::exists(JoinPath(downloads_, "d.txt"));
  }

  // The requests for the file made by the downloader: the browser's own is a
  // plain GET; the downloader probes and fetches ranges.
  std::vector<RecordedRequest> downloaderRequests() const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : server_.Requests()) {
      if (r.path == "/files/report.bin" && (r.method == "HEAD" || r.Header("Range"))) out.push_back(r);
    }
    return out;
  }

  void expectOneHandOff(HandOffs& handOffs, std::string_view userAgentMark);

  testing::TempDir home_;
  std::string config_, runtime_, app_, saved_, downloads_, profile_;
  std::string chromium_, firefox_;
  testing::ScriptedServer server_;
  std::string page_, fileUrl_;
  const std::string body_ = testing::PatternBytes(3 * 1024 * 1024 + 321);
  std::unique_ptr<testing::ChildProcess> browser_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

// The test is the running window: it takes what the host hands over. An empty
// hand-off is the host asking whether the window runs (the popup's question).
class HandOffs {
 public:
  platform::InstanceChannel::Receiver receiver() {
    return [this](std::vector<std::string> args) {
      std::lock_guard<std::mutex> lock(mu_);
      (args.empty() ? pings_ : downloads_).push_back(std::move(args));
    };
  }
  size_t pings() {
    std::lock_guard<std::mutex> lock(mu_);
    return pings_.size();
  }
  std::vector<std::vector<std::string>> downloads() {
    std::lock_guard<std::mutex> lock(mu_);
    return downloads_;
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<std::string>> pings_, downloads_;
};

// Waits for the click's hand-off and the browser's own two files, ends the
// browser, and checks that the one hand-off carried the link's session.
void BrowserExtensionTest::expectOneHandOff(HandOffs& handOffs, std::string_view userAgentMark) {
  const bool seen = eventually([&] { return !handOffs.downloads().empty() && browserKeptItsOwn(); }, 120s);
  ASSERT_TRUE(seen) << "browser's folder: " << ::testing::PrintToString(filesIn(downloads_)) << "\n"
                    << browser_->Stderr();
  // Whatever the browser would still hand over, it hands over before it ends.
  browser_->Signal(SIGTERM);
  ASSERT_GE(browser_->Wait(30s), 0) << "the browser did not end";

  const std::vector<std::vector<std::string>> got = handOffs.downloads();
  ASSERT_EQ(got.size(), 1u) << "one click, one hand-off";
  ASSERT_EQ(got[0].size(), 1u);
  std::optional<platform::HandedDownload> d = platform::DecodeHandedDownload(got[0][0]);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->url, fileUrl_);
  EXPECT_EQ(d->referrer, page_);
  EXPECT_EQ(d->cookie, kCookie) << "the cookies of the link's own path, not the page's";
  EXPECT_NE(d->userAgent.find(userAgentMark), std::string::npos) << d->userAgent;
  // The browser's copy of the file was cancelled and erased.
  EXPECT_EQ(filesIn(downloads_), (std::vector<std::string>{"b.txt", "d.txt"}));
  EXPECT_EQ(home_.read("Downloads/d.txt"), "data");
  EXPECT_EQ(home_.read("Downloads/b.txt"), "blob");
}

TEST_F(BrowserExtensionTest, OneClickIsOneHandOffWithTheLinksOwnSessionAndBlobAndDataStayInTheBrowser) {
  HandOffs handOffs;
  auto channel = platform::InstanceChannel::Listen(JoinPath(config_, kSettingsFolderName), handOffs.receiver());
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  browse();
  expectOneHandOff(handOffs, "Chrome/");
}

// Firefox ESR runs the extension unsigned from a test profile; its build for
// Firefox (background scripts, the gecko id) and the host's Firefox manifest.
TEST_F(BrowserExtensionTest, FirefoxHandsOneClickOverOnceWithTheLinksOwnSession) {
  HandOffs handOffs;
  auto channel = platform::InstanceChannel::Listen(JoinPath(config_, kSettingsFolderName), handOffs.receiver());
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  browseFirefox();
  // The popup's question went through the extension and the host: the
  // extension listens, and the page may click.
  ASSERT_TRUE(eventually([&] { return handOffs.pings() > 0; }, 120s)) << browser_->Stderr();
  go();
  expectOneHandOff(handOffs, "Firefox/");
}

TEST_F(BrowserExtensionTest, TheWindowStartedByTheHostDownloadsTheClickWithTheBrowsersSession) {
  if (testing::XServer::BinaryPath().empty()) KELTO_SKIP_WITHOUT_PROGRAM("Xvfb");
  testing::XServer x;
  ASSERT_TRUE(x.ok()) << x.error();
  // The window as installed beside the host; it tells its process id so
  // that the test can end it.
  const std::string pidFile = home_.file("window.pid");
  home_.write("app/KeltoDownloader",
              "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec '" + std::string(KELTO_DOWNLOADER_PATH) + "' \"$@\"\n");
  ::chmod(JoinPath(app_, "KeltoDownloader").c_str(), 0755);
  struct WindowEnder {
    std::string pidFile;
    ~WindowEnder() {
      std::ifstream in(pidFile);
      pid_t pid = 0;
      if (!(in >> pid) || pid <= 0) return;
      ::kill(pid, SIGTERM);
      if (!eventually([&] { return !running(pid); }, 10s)) ::kill(pid, SIGKILL);
    }
  } ender{pidFile};

  browse(x.display());
  const std::string file = JoinPath(saved_, "report.bin");
  // Done, or refused: a refusal fails the download at once.
  const auto refused = [&] {
    const std::vector<RecordedRequest> requests = downloaderRequests();
    return std::any_of(requests.begin(), requests.end(), [](const RecordedRequest& r) { return r.status == 403; });
  };
  const bool done = eventually(
      [&] {
        std::error_code ec;
        return refused() || (std::filesystem::file_size(file, ec) == body_.size() &&
                             !std::filesystem::exists(file + ".progress.json") &&
                             !std::filesystem::exists(file + ".downloading"));
      },
      180s);
  ASSERT_FALSE(refused()) << "the window's requests lacked the session";
  ASSERT_TRUE(done) << "saved: " << ::testing::PrintToString(filesIn(saved_))
                    << "\nbrowser's: " << ::testing::PrintToString(filesIn(downloads_)) << "\n"
                    << browser_->Stderr();
  EXPECT_TRUE(home_.read("saved/report.bin") == body_) << "byte for byte";
  EXPECT_EQ(filesIn(saved_), std::vector<std::string>{"report.bin"}) << "one click, one download";
  ASSERT_TRUE(eventually([&] { return browserKeptItsOwn(); }, 60s)) << ::testing::PrintToString(filesIn(downloads_));
  EXPECT_EQ(filesIn(downloads_), (std::vector<std::string>{"b.txt", "d.txt"})) << "the browser's copy is cancelled";

  // Every request of the window carried the browser's session and was served.
  const std::vector<RecordedRequest> requests = downloaderRequests();
  ASSERT_FALSE(requests.empty());
  for (const RecordedRequest& r : requests) {
    EXPECT_EQ(r.Header("Cookie"), std::string(kCookie)) << r.method << " " << r.Header("Range").value_or("");
    EXPECT_EQ(r.Header("Referer"), page_);
    EXPECT_NE(r.Header("User-Agent").value_or("").find("Chrome/"), std::string::npos);
    EXPECT_TRUE(r.status == 200 || r.status == 206) << r.status;
  }
}

}  // namespace
}  // namespace kelto
