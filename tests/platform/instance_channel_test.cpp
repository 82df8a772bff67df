// The single-instance channel: a later start's command line reaches the
// running downloader whole, only from the same user, and a channel left by
// a crash does not stand in the way.

#include "platform/instance_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

using namespace std::chrono_literals;

// No arguments and one empty argument must stay different, and blanks, line breaks and non-ASCII
// text must survive the round trip.
TEST(HandOffMessageTest, ArgumentsComeBackAsTheyWere) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"http://a/1.iso", "https://b/下载 文件.zip", "", "--flag", "a\nb"},
  };
  for (const auto& args : cases) {
    std::optional<std::vector<std::string>> back = DecodeHandOff(EncodeHandOff(args));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, args);
  }
  // The explicit length keeps the embedded null byte; without it the view would end after "a".
  // Here "a" has its ending null and "b" has none, so the whole message is refused instead of
  // yielding a shortened argument.
  EXPECT_FALSE(DecodeHandOff(std::string_view("a\0b", 3)).has_value()) << "the last argument unended";
}

// A download with its session data is packed into a single string, so it can travel in the same
// argument list as plain links. The receiver tells them apart by trying to decode each argument.
TEST(HandOffMessageTest, ADownloadWithItsSessionIsOneArgumentBesidePlainLinks) {
  const HandedDownload d{"https://a/下载.zip?x=1", "https://a/page", "sid=1; \"q\"=2", "Mozilla/5.0 (X11)",
                         "下载 1.zip"};
  const std::string arg = EncodeHandedDownload(d);
  std::optional<std::vector<std::string>> back = DecodeHandOff(EncodeHandOff({"http://plain/1", arg}));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 2u);
  EXPECT_FALSE(DecodeHandedDownload((*back)[0]).has_value()) << "a plain link stays a link";
  std::optional<HandedDownload> got = DecodeHandedDownload((*back)[1]);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, d);
  // Three near misses: an object with a url that is not in the encoded form, an encoding that
  // lacks its last byte, and the encoding of a download whose fields are all empty.
  for (const std::string& notOne : {std::string("{\"url\":\"http://a\"}"), arg.substr(0, arg.size() - 1),
                                    EncodeHandedDownload({})}) {
    EXPECT_FALSE(DecodeHandedDownload(notOne).has_value()) << notOne;
  }
}

// Collects what the channel receives, on the channel's thread.
struct Received {
  // Guards handOffs, which the channel's thread fills while the test waits for it and reads it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> handOffs;

  // The callback keeps a pointer to this object, so the object must outlive the channel. The tests
  // declare it before the channel, which destroys it after.
  InstanceChannel::Receiver receiver() {
    return [this](std::vector<std::string> args) {
      std::lock_guard<std::mutex> lock(mu);
      handOffs.push_back(std::move(args));
      cv.notify_all();
    };
  }
};

class InstanceChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The socket goes into the settings folder here, as without a runtime folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string, because the pointer from getenv may not survive the unsetenv that
    // follows.
    savedRuntime_ = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    // If the variable was unset before, SetUp has left it as it was and there is nothing to
    // restore.
    if (savedRuntime_) setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
  }

  // Finds sockets by file type, so the tests do not depend on the name the channel gives its file.
  std::vector<std::string> socketsIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_socket()) found.push_back(entry.path().string());
    }
    return found;
  }

  testing::TempDir settings;
  std::optional<std::string> savedRuntime_;
};

TEST_F(InstanceChannelTest, HandedLinksReachTheListenerOfTheSameFolderOnly) {
  testing::TempDir other;
  EXPECT_FALSE(HandOffToRunning(settings.path(), {"http://a/1"}).ok()) << "nobody listens yet";

  Received received;
  auto channel = InstanceChannel::Listen(settings.path(), received.receiver());
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  const std::vector<std::string> socket = socketsIn(settings.path());
  ASSERT_EQ(socket.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(socket[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user may connect";

  ASSERT_TRUE(HandOffToRunning(settings.path(), {"http://a/1.iso", "https://b/2.zip"}).ok());
  ASSERT_TRUE(HandOffToRunning(settings.path(), {}).ok()) << "a start without links just shows the window";
  EXPECT_FALSE(HandOffToRunning(other.path(), {"http://a/3"}).ok()) << "another settings folder, another channel";
  {
    // The wait needs a unique_lock because it releases the mutex while sleeping. The condition is
    // tested before the first sleep too, so hand-offs that arrived earlier are not missed, and the
    // 10 seconds are used up only on failure.
    std::unique_lock<std::mutex> lock(received.mu);
    ASSERT_TRUE(received.cv.wait_for(lock, 10s, [&] { return received.handOffs.size() == 2; }));
    // Hand-offs are expected in the order they were sent, the empty one second.
    EXPECT_EQ(received.handOffs[0], (std::vector<std::string>{"http://a/1.iso", "https://b/2.zip"}));
    EXPECT_TRUE(received.handOffs[1].empty());
  }
  // Destroys the channel while the Result stays; the socket file must be gone by the time this
  // returns.
  channel->reset();
  EXPECT_TRUE(socketsIn(settings.path()).empty()) << "the socket goes with the channel";
  EXPECT_FALSE(HandOffToRunning(settings.path(), {"http://a/1"}).ok());
}

TEST_F(InstanceChannelTest, AChannelLeftByACrashIsReplaced) {
  // What a killed downloader leaves: its socket file, with nobody behind it.
  {
    Received first;
    auto channel = InstanceChannel::Listen(settings.path(), first.receiver());
    ASSERT_TRUE(channel.ok());
    const std::string path = socketsIn(settings.path()).at(0);
    // A second hard link keeps the socket alive under another name, since destroying the channel
    // removes the first. Renaming it back gives a socket file that nobody listens on, without
    // having to kill a process.
    const std::string kept = path + ".kept";
    ASSERT_EQ(::link(path.c_str(), kept.c_str()), 0);
    channel->reset();
    ASSERT_EQ(::rename(kept.c_str(), path.c_str()), 0);
  }
  ASSERT_EQ(socketsIn(settings.path()).size(), 1u);
  // The leftover file alone must not look like a running downloader, or the links would be lost.
  EXPECT_FALSE(HandOffToRunning(settings.path(), {"http://a/1"}).ok());

  Received received;
  // Listening must succeed although the path is already taken, and the next hand-off must reach
  // the new listener.
  auto channel = InstanceChannel::Listen(settings.path(), received.receiver());
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  EXPECT_TRUE(HandOffToRunning(settings.path(), {"http://a/2"}).ok());
}

// As root the tests can be another user too: that user can neither connect
// nor hand anything over.
TEST_F(InstanceChannelTest, AnotherUserHandsNothingOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Lets the other user into the folder, so that the attempt reaches the socket and is not stopped
  // by folder permissions.
  ASSERT_EQ(::chmod(settings.path().c_str(), 0755), 0);
  Received received;
  auto channel = InstanceChannel::Listen(settings.path(), received.receiver());
  ASSERT_TRUE(channel.ok());
  const std::string path = socketsIn(settings.path()).at(0);
  // Even with the file's mode opened up, the peer check refuses the stranger.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  // The child reports through its exit status: 3 if it could not change user, 2 if it could not
  // connect, 1 if it was refused and 0 if it was accepted. It leaves with _exit so that it does
  // not run the cleanup that belongs to the parent. The group is changed before the user, as the
  // right to do so goes with root.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A hand-off written by hand, past any check of our own client.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    const std::string payload = EncodeHandOff({"http://evil/x"});
    // The length goes ahead of the payload, low byte first. Only that byte is filled in, which
    // holds while the payload is shorter than 256 bytes.
    const char length[4] = {static_cast<char>(payload.size()), 0, 0, 0};
    // A refused peer may find the socket closed already: that is a refusal too.
    (void)::send(fd, length, 4, MSG_NOSIGNAL);
    (void)::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
    // A closed connection makes read return 0 or -1, and both count as refused.
    char reply[8] = {};
    ::_exit(::read(fd, reply, sizeof reply) > 4 ? 0 : 1);  // "OK" after its length: accepted
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the hand-off of another user must be refused";
  // An accepted hand-off from the same user shows that the channel still works after the refusal.
  // As the stranger's message was sent earlier, the exact comparison below would show it if it had
  // been let through.
  ASSERT_TRUE(HandOffToRunning(settings.path(), {"http://a/ok"}).ok());
  std::unique_lock<std::mutex> lock(received.mu);
  ASSERT_TRUE(received.cv.wait_for(lock, 10s, [&] { return !received.handOffs.empty(); }));
  EXPECT_EQ(received.handOffs, (std::vector<std::vector<std::string>>{{"http://a/ok"}}));
}

}  // namespace
}  // namespace kelto::platform
