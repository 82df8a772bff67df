// The native-messaging host: its framing, what it accepts from the browser,
// and the program itself handing a download to a listening window or starting
// the window first, and starting nothing for a message it refuses.

#include "nativehost/native_message.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kelto::nativehost {
namespace {

using namespace std::chrono_literals;

// Builds one native-messaging frame: a 4-byte length in the machine's own byte order, then the
// JSON. The length counts the body only, not its own four bytes.
std::string framed(std::string_view body) {
  const uint32_t size = static_cast<uint32_t>(body.size());
  std::string out(4, '\0');
  std::memcpy(out.data(), &size, 4);
  return out + std::string(body);
}

// Runs Serve over `input`; returns what it wrote and its status.
struct Served {
  std::string output;
  int status;
  // Filled in the order in which Serve hands the downloads on, so tests can compare by index.
  std::vector<platform::HandedDownload> delivered;
};
Served serve(const std::string& input, Result<void> deliverResult = {}) {
  Served s;
  // The stream reads straight from `input`'s memory, which must outlive it. The cast is only
  // needed for the signature, since mode "rb" never writes.
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
  char* outBuf = nullptr;
  size_t outSize = 0;
  std::FILE* out = open_memstream(&outBuf, &outSize);
  s.status = Serve(
      in, out,
      [&](const platform::HandedDownload& d) {
        s.delivered.push_back(d);
        // The same result is returned for every download in the input, so one call tests either
        // success or failure.
        return deliverResult;
      },
      [] { return true; });
  std::fclose(in);
  // `outBuf` and `outSize` are only valid once the stream has been flushed or closed, so this has
  // to come before the copy below. The buffer belongs to the caller and is released with `free`.
  std::fclose(out);
  s.output.assign(outBuf, outSize);
  std::free(outBuf);
  return s;
}

// The answers in `output`, each checked for its frame.
std::vector<nlohmann::json> answers(std::string_view output) {
  std::vector<nlohmann::json> out;
  // Takes one frame per round and stops when fewer than four bytes remain, too few for another
  // length. What is left then was written outside a frame and fails the check after the loop.
  while (output.size() >= 4) {
    uint32_t size = 0;
    std::memcpy(&size, output.data(), 4);
    EXPECT_LE(size + 4, output.size());
    out.push_back(nlohmann::json::parse(output.substr(4, size)));
    output.remove_prefix(4 + size);
  }
  EXPECT_TRUE(output.empty()) << "bytes outside a frame";
  return out;
}

TEST(NativeFramingTest, MessagesInAnswersOutOneEach) {
  const std::string first = R"({"url":"https://a.example/f.zip","referrer":"https://a.example/","cookie":"sid=1",)"
                            R"("userAgent":"UA/1","fileName":"f.zip","tabId":7})";
  const std::string second = R"({"url":"http://b.example/g.iso"})";
  // Both messages lie in one stream without a separator, so the second is found only if the first
  // is read to exactly its stated length.
  Served s = serve(framed(first) + framed(second));
  EXPECT_EQ(s.status, 0);
  ASSERT_EQ(s.delivered.size(), 2u);
  // `tabId` is in the message but not in the download: a key the host does not use is ignored, not
  // refused.
  EXPECT_EQ(s.delivered[0], (platform::HandedDownload{"https://a.example/f.zip", "https://a.example/", "sid=1",
                                                     "UA/1", "f.zip"}));
  EXPECT_EQ(s.delivered[1].url, "http://b.example/g.iso");
  std::vector<nlohmann::json> got = answers(s.output);
  ASSERT_EQ(got.size(), 2u);
  // Compares the whole object, so a success answer may not carry any further key.
  for (const auto& a : got) EXPECT_EQ(a, nlohmann::json({{"ok", true}}));
}

TEST(NativeFramingTest, AFailedHandOffIsAnsweredWithItsReason) {
  Served s = serve(framed(R"({"url":"http://b/g.iso"})"), Error("无法连接 Kelto 高速下载器"));
  std::vector<nlohmann::json> got = answers(s.output);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], nlohmann::json({{"ok", false}, {"error", "无法连接 Kelto 高速下载器"}}));
}

TEST(NativeFramingTest, OversizedOrCutInputEndsTheConversation) {
  // Only the length matters here: it is one byte over the limit, and the bytes that follow are
  // never a complete message of that size.
  std::string huge(4, '\0');
  const uint32_t size = kMaxMessageBytes + 1;
  std::memcpy(huge.data(), &size, 4);
  // A valid message follows the oversized one and must not be delivered. After a refused length
  // the host cannot tell where the next frame starts, so it stops.
  Served over = serve(huge + std::string(64, '{') + framed(R"({"url":"http://a/1"})"));
  EXPECT_EQ(over.status, 1);
  EXPECT_TRUE(over.delivered.empty());
  std::vector<nlohmann::json> got = answers(over.output);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["ok"], false);
  EXPECT_EQ(got[0]["error"], "消息过大");

  // The first input ends inside the length itself; the explicit size 2 keeps the zero byte in the
  // string. The second has the full length but only 6 of its 20 body bytes. Both end with status 1
  // and no answer.
  for (const std::string& cut : {std::string("\x10\0", 2), framed(R"({"url":"http://a/1"})").substr(0, 10)}) {
    Served s = serve(cut);
    EXPECT_EQ(s.status, 1);
    EXPECT_TRUE(s.output.empty());
    EXPECT_TRUE(s.delivered.empty());
  }
  // Input that ends exactly between two frames is a normal close, unlike the cut frames above.
  EXPECT_EQ(serve("").status, 0) << "the browser let go between messages";
}

TEST(NativeRequestTest, RefusedMessagesSayWhy) {
  // The prefix adds 9 bytes to the limit, so this URL is too long although its form is valid.
  const std::string longUrl = "http://a/" + std::string(kMaxUrlBytes, 'x');
  const std::string longCookie = std::string(kMaxCookieBytes + 1, 'c');
  // The line breaks near the end are JSON escapes inside raw strings. They become real control
  // characters only when the message is parsed, so the check has to look at the decoded values and
  // not at the raw body.
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {"not json", "消息格式不正确"},
      {"[1,2]", "消息格式不正确"},
      {R"({"url":5})", "消息格式不正确"},
      {R"({"referrer":"http://a/"})", "消息中没有下载链接"},
      {R"({"url":""})", "消息中没有下载链接"},
      {R"({"url":"ftp://a/f.zip"})", "只能接管 http/https 链接"},
      {R"({"url":"blob:https://a/0b1c"})", "只能接管 http/https 链接"},
      {R"({"url":"data:text/plain,hi"})", "只能接管 http/https 链接"},
      {R"({"url":"javascript:void%200"})", "只能接管 http/https 链接"},
      {R"({"url":"http://"})", "只能接管 http/https 链接"},
      {R"({"url":"http://a/b c"})", "只能接管 http/https 链接"},
      {R"({"url":")" + longUrl + R"("})", "链接过长"},
      {R"({"url":"http://a/1","cookie":")" + longCookie + R"("})", "Cookie 过长"},
      {R"({"url":"http://a/1","userAgent":")" + std::string(kMaxUserAgentBytes + 1, 'u') + R"("})",
       "User-Agent 过长"},
      {R"({"url":"http://a/1","fileName":")" + std::string(kMaxFileNameBytes + 1, 'n') + R"("})", "文件名过长"},
      // A line break in a header value would add headers of the sender's choosing.
      {R"({"url":"http://a/1","cookie":"a=1\r\nX-Evil: 1"})", "消息中含有控制字符"},
      {R"({"url":"http://a/1","referrer":"http://a/\n"})", "消息中含有控制字符"},
  };
  for (const auto& c : cases) {
    Result<Request> r = ParseRequest(c.body);
    // Cut to 80 characters, because some bodies are built to exceed a size limit and would flood
    // the failure output.
    ASSERT_FALSE(r.ok()) << c.body.substr(0, 80);
    EXPECT_EQ(r.error().message(), c.error) << c.body.substr(0, 80);
  }
}

TEST(NativeRequestTest, AcceptedMessages) {
  // The scheme is compared without regard to case, but the URL is passed on exactly as it was
  // sent.
  Result<Request> upper = ParseRequest(R"({"url":"HTTPS://A.example/x","fileName":"/home/u/Downloads/报告.pdf"})");
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(upper->download.url, "HTTPS://A.example/x");
  EXPECT_EQ(upper->download.fileName, "报告.pdf") << "a name, never a path";
  Result<Request> windows = ParseRequest(R"({"url":"http://a/x","fileName":"C:\\Users\\u\\..\\f.zip"})");
  ASSERT_TRUE(windows.ok());
  EXPECT_EQ(windows->download.fileName, "f.zip");
  // The last part is "..", which is a folder reference and not a name. The message is still
  // accepted, only with an empty file name.
  Result<Request> dots = ParseRequest(R"({"url":"http://a/x","fileName":"../.."})");
  ASSERT_TRUE(dots.ok());
  EXPECT_EQ(dots->download.fileName, "");
  // A ping needs no URL; the missing-link error applies to download messages only.
  Result<Request> ping = ParseRequest(R"({"ping":true})");
  ASSERT_TRUE(ping.ok());
  EXPECT_EQ(ping->kind, Request::Kind::Ping);
}

// The program, as the browser runs it: beside the window's program, with the
// message on its standard input.
class NativeHostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before `unsetenv`, since the pointer from `getenv` may no longer be
    // valid afterwards.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    savedRuntime_ = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    unsetenv("XDG_RUNTIME_DIR");  // the channel lives in the settings folder
    std::filesystem::copy_file(KELTO_NATIVE_HOST_PATH, install.file("kelto-native-host"));
    // The window's stand-in says that it was started, and by what.
    install.write("KeltoDownloader", "#!/bin/sh\nprintf '%s\\n' \"$#\" > '" + install.file("started") + "'\n");
    ::chmod(install.file("KeltoDownloader").c_str(), 0755);
    // Lies inside the folder that `run` passes as XDG_CONFIG_HOME, so the test's channel and the
    // host's lookup meet in the same place.
    settingsFolder = config.file(kSettingsFolderName);
    std::filesystem::create_directories(settingsFolder);
  }
  void TearDown() override {
    // Without a saved value nothing needs doing, because SetUp has already left the variable
    // unset.
    if (savedRuntime_) setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
  }

  // Starts the host with `input` as its standard input.
  std::unique_ptr<testing::ChildProcess> run(const std::string& input) {
    io.write("in", input);
    // The shell is there only to redirect standard input from the file. In `sh -c`, `$0` is the
    // host's path and `$1` the input file, and `exec` replaces the shell, so the exit status is
    // the host's own. The extension address is the argument a Chromium browser passes to a native
    // host.
    return std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" chrome-extension://id/ < \"$1\"",
                                 install.file("kelto-native-host"), io.file("in")},
        io.path(), std::vector<std::string>{"XDG_CONFIG_HOME=" + config.path(), "HOME=" + config.path()});
  }

  // The marker is never removed during a test, so it reports a start at any earlier moment, not
  // just a current one.
  bool windowStarted() const { return std::filesystem::exists(install.file("started")); }

  struct Received {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> handOffs;
  } received;
  // The returned function captures the fixture. Tests keep the channel in a local variable, so it
  // is destroyed before the fixture it writes to.
  platform::InstanceChannel::Receiver receiver() {
    return [this](std::vector<std::string> args) {
      std::lock_guard<std::mutex> lock(received.mu);
      received.handOffs.push_back(std::move(args));
      received.cv.notify_all();
    };
  }

  testing::TempDir install, config, io;
  std::string settingsFolder;
  std::optional<std::string> savedRuntime_;
};

TEST_F(NativeHostProgramTest, HandsTheDownloadWithItsSessionToTheRunningWindow) {
  auto channel = platform::InstanceChannel::Listen(settingsFolder, receiver());
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  auto host = run(framed(R"({"url":"https://a.example/f.zip","cookie":"sid=s3cret","referrer":"https://a.example/",)"
                         R"("userAgent":"UA/2","fileName":"f.zip"})"));
  ASSERT_EQ(host->Wait(30s), 0) << host->Stderr();
  std::vector<nlohmann::json> got = answers(host->Stdout());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], nlohmann::json({{"ok", true}}));
  EXPECT_FALSE(windowStarted());
  std::lock_guard<std::mutex> lock(received.mu);
  ASSERT_EQ(received.handOffs.size(), 1u);
  // The whole download travels as one encoded argument, which is decoded below to compare all five
  // fields.
  ASSERT_EQ(received.handOffs[0].size(), 1u);
  std::optional<platform::HandedDownload> d = platform::DecodeHandedDownload(received.handOffs[0][0]);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, (platform::HandedDownload{"https://a.example/f.zip", "https://a.example/", "sid=s3cret", "UA/2",
                                          "f.zip"}));
}

TEST_F(NativeHostProgramTest, StartsTheWindowWhenNoneRunsAndHandsTheDownloadOnceItListens) {
  auto host = run(framed(R"({"url":"http://a.example/g.iso"})"));
  // The stand-in does not listen: the test does, once the start is seen.
  for (int i = 0; i < 300 && !windowStarted(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(windowStarted()) << host->Stderr();
  EXPECT_EQ(install.read("started"), "0\n") << "the session never goes on a command line";
  // Opened only after the start was seen. The host has to keep trying until the channel answers,
  // and the download must arrive exactly once.
  auto channel = platform::InstanceChannel::Listen(settingsFolder, receiver());
  ASSERT_TRUE(channel.ok());
  ASSERT_EQ(host->Wait(60s), 0);
  std::vector<nlohmann::json> got = answers(host->Stdout());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], nlohmann::json({{"ok", true}}));
  std::lock_guard<std::mutex> lock(received.mu);
  ASSERT_EQ(received.handOffs.size(), 1u);
  EXPECT_EQ(platform::DecodeHandedDownload(received.handOffs[0].at(0))->url, "http://a.example/g.iso");
}

TEST_F(NativeHostProgramTest, RefusedMessagesStartNothing) {
  // A length with no body after it: the host must refuse on the length alone and not wait for the
  // bytes.
  std::string oversized(4, '\0');
  const uint32_t size = kMaxMessageBytes + 1;
  std::memcpy(oversized.data(), &size, 4);
  const std::string inputs[] = {framed("{url:"), framed(R"({"url":"file:///etc/passwd"})"), oversized,
                                framed(R"({"ping":true})")};
  for (const std::string& input : inputs) {
    auto host = run(input);
    // The exit status is not compared; the wait makes sure the host has ended, so that its output
    // is complete.
    host->Wait(30s);
    std::vector<nlohmann::json> got = answers(host->Stdout());
    // Skips the 4-byte length so that the failure message shows only the readable body.
    ASSERT_EQ(got.size(), 1u) << input.substr(4);
    // The fourth input is the ping. It is answered with success, but `running` is false because no
    // test channel listens, and asking must not start the window.
    if (input == inputs[3]) {
      EXPECT_EQ(got[0], nlohmann::json({{"ok", true}, {"running", false}}));
    } else {
      EXPECT_EQ(got[0]["ok"], false);
      EXPECT_FALSE(got[0]["error"].get<std::string>().empty());
    }
  }
  // All four runs share one install folder, so this single check after the loop covers each of
  // them.
  EXPECT_FALSE(windowStarted());
}

}  // namespace
}  // namespace kelto::nativehost
