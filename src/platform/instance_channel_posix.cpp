#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"

namespace kelto::platform {
namespace {

// How long one side waits for the other's bytes.
constexpr int kTransferTimeoutMs = 5000;

// The socket's folder: $XDG_RUNTIME_DIR when it is the user's own private
// folder (as the XDG rules require it to be), else the settings folder.
std::string socketFolder(const std::string& settingsFolder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    struct stat st {};
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0) {
      return runtime;
    }
  }
  return settingsFolder;
}

// Named after the settings folder (a hash of its path), so that each
// settings folder has its own channel wherever the socket lives.
std::string socketPath(const std::string& settingsFolder) {
  const uint64_t hash = Fnv1a64(settingsFolder);
  char name[64];
  std::snprintf(name, sizeof name, "kelto-downloader-%016llx.sock", static_cast<unsigned long long>(hash));
  return JoinPath(socketFolder(settingsFolder), name);
}

Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return Errorf("socket path too long: %s", path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The other end runs as this user.
bool peerIsUs(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

// Waits until `fd` is ready for `events`; false on a time-out or an error.
bool waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, kTransferTimeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 && (p.revents & (events | POLLHUP)) != 0;
  }
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!waitFor(fd, POLLOUT)) return false;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool receiveExactly(int fd, char* out, size_t size) {
  while (size > 0) {
    if (!waitFor(fd, POLLIN)) return false;
    ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One message: its length (4 bytes, little-endian), then the payload.
bool sendMessage(int fd, std::string_view payload) {
  const uint32_t size = static_cast<uint32_t>(payload.size());
  const char length[4] = {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                          static_cast<char>(size >> 24)};
  return sendAll(fd, std::string_view(length, 4)) && sendAll(fd, payload);
}

std::optional<std::string> receiveMessage(int fd) {
  unsigned char length[4];
  if (!receiveExactly(fd, reinterpret_cast<char*>(length), 4)) return std::nullopt;
  const size_t size = length[0] | (length[1] << 8) | (length[2] << 16) | (static_cast<size_t>(length[3]) << 24);
  if (size > kMaxHandOffBytes) return std::nullopt;
  std::string payload(size, '\0');
  if (!receiveExactly(fd, payload.data(), size)) return std::nullopt;
  return payload;
}

}  // namespace

struct InstanceChannel::Endpoint {
  std::string path;
  int listening = -1;
  int wake[2] = {-1, -1};  // written to end the thread's wait

  ~Endpoint() {
    for (int fd : {listening, wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
    if (!path.empty()) ::unlink(path.c_str());
  }
};

InstanceChannel::InstanceChannel(std::unique_ptr<Endpoint> endpoint, Receiver receive)
    : endpoint_(std::move(endpoint)), receive_(std::move(receive)) {
  thread_ = std::thread([this] { serve(); });
}

InstanceChannel::~InstanceChannel() {
  const char stop = 1;
  (void)!::write(endpoint_->wake[1], &stop, 1);
  thread_.join();
}

Result<std::unique_ptr<InstanceChannel>> InstanceChannel::Listen(const std::string& folder, Receiver receive) {
  auto endpoint = std::make_unique<Endpoint>();
  const std::string path = socketPath(folder);
  Result<sockaddr_un> address = addressOf(path);
  if (!address) return address.error();
  endpoint->listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (endpoint->listening < 0) return Errorf("socket: %s", std::strerror(errno));
  // Whoever made this file before us has gone: we hold the instance lock.
  ::unlink(path.c_str());
  if (::bind(endpoint->listening, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return Errorf("bind %s: %s", path, std::strerror(errno));
  }
  endpoint->path = path;
  // Connecting takes write permission on the file; the peer check below
  // stands even in the moment before this.
  if (::chmod(path.c_str(), 0600) != 0) return Errorf("chmod %s: %s", path, std::strerror(errno));
  if (::listen(endpoint->listening, 16) != 0) return Errorf("listen %s: %s", path, std::strerror(errno));
  if (::pipe2(endpoint->wake, O_CLOEXEC) != 0) return Errorf("pipe: %s", std::strerror(errno));
  return std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(endpoint), std::move(receive)));
}

// The channel's thread: one hand-off at a time, each bounded in time.
void InstanceChannel::serve() {
  for (;;) {
    pollfd fds[2] = {{endpoint_->listening, POLLIN, 0}, {endpoint_->wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int fd = ::accept4(endpoint_->listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    if (peerIsUs(fd)) {
      std::optional<std::string> payload = receiveMessage(fd);
      std::optional<std::vector<std::string>> args =
          payload ? DecodeHandOff(*payload) : std::optional<std::vector<std::string>>();
      if (args) {
        receive_(std::move(*args));
        sendMessage(fd, "OK");
      }
    }
    ::close(fd);
  }
}

Result<void> HandOffToRunning(const std::string& folder, const std::vector<std::string>& args) {
  const std::string path = socketPath(folder);
  Result<sockaddr_un> address = addressOf(path);
  if (!address) return address.error();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errorf("socket: %s", std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return Errorf("connect %s: %s", path, std::strerror(errno));
  }
  if (!peerIsUs(fd)) return Errorf("%s belongs to another user", path);
  if (!sendMessage(fd, EncodeHandOff(args))) return Errorf("send to %s failed", path);
  std::optional<std::string> reply = receiveMessage(fd);
  if (!reply || *reply != "OK") return Errorf("no confirmation from %s", path);
  return {};
}

}  // namespace kelto::platform
