/*
 * Runs one nginx child process per NginxServer object and reads back what it served. The
 * constructor makes the certificates once, then calls start() up to five times, and each call
 * picks new ports, writes the configuration, spawns nginx and waits until both ports accept. The
 * URLs come from the ports of the last attempt, and the request data is parsed from the access log
 * in dir_. pid_ ties it together: it is positive while there is a child to stop, and start() and
 * stop() set it back to -1 once that child has been reaped.
 */
#include "support/nginx_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace kelto::testing {

namespace {

// nginx's status page, left out of the access log.
constexpr char kStatusPath[] = "/.kelto-nginx-status";

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Starts `argv` with standard output and error sent to `logPath`.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath) {
  // The pointers borrow the strings in `argv`, which outlive the call. posix_spawn wants a null
  // pointer after the last argument.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Appending lets several commands share one log: the three openssl steps add to the same file
  // instead of wiping each other's output.
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The actions run in the order they were added, so descriptor 1 is already the log when it is
  // copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a path to the program. It returns its
  // error code instead of setting errno.
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Runs a command to its end. A program killed by a signal counts as failed, like one with a
// nonzero exit code.
bool run(const std::vector<std::string>& argv, const std::string& logPath) {
  pid_t pid = spawn(argv, logPath);
  if (pid < 0) return false;
  int status = 0;
  // A signal handled by the test process can interrupt the wait; giving up then would leave the
  // child unreaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A port that was free a moment ago. nginx binds it soon after; a clash
// with another process is retried by the caller.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays 0, which asks the kernel to choose a port; getsockname then tells which one it
  // was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Stays 0 when a call below fails, which start() takes as "no free port".
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Tells whether something listens on the port by making a connection and closing it without
// sending a byte.
bool accepting(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// nginx's count of open client connections, this one included, from its
// status page.
std::optional<int> activeConnections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  // An HTTP/1.0 request without keep-alive makes nginx close after the answer, which is what ends
  // the read loop below.
  const std::string ask = "GET " + std::string(kStatusPath) + " HTTP/1.0\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const std::string label = "Active connections: ";
  size_t at = answer.find(label);
  if (at == std::string::npos) return std::nullopt;
  // atoi stops at the first character that is not a digit, so "Active connections: 1 " gives 1.
  return std::atoi(answer.c_str() + at + label.size());
}

}  // namespace

std::string NginxServer::BinaryPath() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (executable(candidate)) return candidate;
  }
  return {};
}

// Failures are not thrown: ok() stays false and error_ holds the reason, from the last attempt if
// nginx could not be started.
NginxServer::NginxServer(std::string root, int64_t limitRate) : root_(std::move(root)), limitRate_(limitRate) {
  if (BinaryPath().empty()) {
    error_ = "nginx is not installed";
    return;
  }
  if (!makeCertificates()) return;
  // Another process may take a port between our probe and nginx's bind.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start()) {
      // An earlier failed attempt may have left its message here.
      error_.clear();
      return;
    }
  }
}

// The body runs before the members are destroyed, so nginx has ended by the time dir_ goes away.
NginxServer::~NginxServer() { stop(); }

std::string NginxServer::HttpUrl(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(httpPort_) + std::string(path);
}

std::string NginxServer::HttpsUrl(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + std::string(path);
}

std::string NginxServer::ErrorLog() const { return dir_.read("error.log"); }
std::string NginxServer::AccessLog() const { return dir_.read("access.log"); }

// Counts newlines, so a line still being written is left out. Taken before a request, the result
// serves as `fromLine` for BodiesSent().
size_t NginxServer::AccessLogLines() const {
  std::string log = AccessLog();
  return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
}

std::vector<SentBody> NginxServer::BodiesSent(size_t fromLine) const {
  std::istringstream in(AccessLog());
  std::string line;
  std::vector<SentBody> sent;
  for (size_t n = 0; std::getline(in, line); ++n) {
    // Skipped lines still advance n, so numbers agree with AccessLogLines().
    if (n < fromLine) continue;
    // ... "GET /big.bin HTTP/1.1" 206 12345 "-" "agent" "bytes=100-200"
    size_t request = line.find("\" ");
    if (request == std::string::npos) continue;
    // Steps over the quote and space that end the request. The sample line leaves "206 12345 ...",
    // so status becomes 206 and bytes 12345.
    std::istringstream fields(line.substr(request + 2));
    int status = 0;
    SentBody body;
    fields >> status >> body.bytes;
    // Searches from the end because the Range is the last field of the format. The 7 skips the
    // quote and "bytes=", and atoll stops at the dash: the sample gives 100. Without a match,
    // `from` keeps its initial value.
    size_t range = line.rfind("\"bytes=");
    if (range != std::string::npos) body.from = std::atoll(line.c_str() + range + 7);
    sent.push_back(body);
  }
  return sent;
}

bool NginxServer::WaitIdle(std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A count of 1 is the status request itself. An answer that could not be read counts as not
    // idle, and the loop asks again.
    if (std::optional<int> active = activeConnections(httpPort_); active && *active == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Makes a CA, then a server key with a signing request, then the server certificate signed by that
// CA.
bool NginxServer::makeCertificates() {
  const std::string log = dir_.file("openssl.log");
  const std::string ca = dir_.file("ca.crt");
  const std::string caKey = dir_.file("ca.key");
  const std::string key = dir_.file("server.key");
  const std::string csr = dir_.file("server.csr");
  const std::string cert = dir_.file("server.crt");
  // Clients compare the host in the URL with these names. HttpsUrl() uses the address, so the IP
  // entry is the one it depends on.
  const std::string ext = dir_.write("server.ext",
                                     "basicConstraints=CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                     "extendedKeyUsage=serverAuth\n"
                                     "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // The order matters: the last step reads the files written by the first two. -nodes leaves the
  // keys unencrypted, so neither openssl nor nginx asks for a passphrase.
  const std::vector<std::vector<std::string>> steps = {
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", caKey, "-out", ca, "-days", "2", "-subj", "/CN=Kelto Test CA", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       key, "-out", csr, "-subj", "/CN=localhost"},
      {"/usr/bin/openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", cert,
       "-days", "2", "-extfile", ext},
  };
  for (const auto& step : steps) {
    if (!run(step, log)) {
      error_ = "openssl failed: " + dir_.read("openssl.log");
      return false;
    }
  }
  // Set after the last step has passed, so caFile() stays empty if a step fails.
  caFile_ = ca;
  return true;
}

// One attempt. When it returns false, error_ says why and no child is left running.
bool NginxServer::start() {
  httpPort_ = freePort();
  httpsPort_ = freePort();
  // The first probe socket is closed before the second opens, so the kernel may hand out the same
  // port twice.
  if (httpPort_ == 0 || httpsPort_ == 0 || httpPort_ == httpsPort_) {
    error_ = "no free port";
    return false;
  }
  const std::string d = dir_.path();
  // With the daemon and master process off, the spawned process is the one that serves, so pid_ is
  // the process to signal and reap.
  std::string conf =
      "daemon off;\n"
      "master_process off;\n"
      "worker_processes 1;\n"
      "pid " + d + "/nginx.pid;\n"
      "error_log " + d + "/error.log warn;\n"
      "events { worker_connections 1024; }\n"
      "http {\n"
      // The combined format, and the Range each request asked for.
      "  log_format ranged '$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
      "\"$http_referer\" \"$http_user_agent\" \"$http_range\"';\n"
      "  access_log " + d + "/access.log ranged;\n"
      "  default_type application/octet-stream;\n"
      "  sendfile on;\n"
      "  keepalive_requests 100000;\n"
      "  client_body_temp_path " + d + "/tmp/body;\n"
      "  proxy_temp_path " + d + "/tmp/proxy;\n"
      "  fastcgi_temp_path " + d + "/tmp/fastcgi;\n"
      "  uwsgi_temp_path " + d + "/tmp/uwsgi;\n"
      "  scgi_temp_path " + d + "/tmp/scgi;\n"
      "  server {\n"
      "    listen 127.0.0.1:" + std::to_string(httpPort_) + ";\n"
      "    listen 127.0.0.1:" + std::to_string(httpsPort_) + " ssl;\n"
      "    ssl_certificate " + d + "/server.crt;\n"
      "    ssl_certificate_key " + d + "/server.key;\n"
      "    root " + root_ + ";\n"
      "    limit_rate " + std::to_string(limitRate_) + ";\n"
      // The same files as a server without range support would send them.
      "    location /whole/ { alias " + root_ + "/; max_ranges 0; }\n"
      "    location = " + kStatusPath + " { stub_status; access_log off; }\n"
      "  }\n"
      "}\n";
  // nginx creates the last folder of each temporary path but not its parent, so tmp has to exist
  // before the start.
  dir_.write("tmp/.keep", "");
  const std::string confPath = dir_.write("nginx.conf", conf);
  // -e names the error log for messages that come before the configuration has been read, so that
  // ErrorLog() holds them too.
  pid_ = spawn({BinaryPath(), "-p", d, "-c", confPath, "-e", d + "/error.log"}, dir_.file("stdout.log"));
  if (pid_ < 0) {
    error_ = "cannot start nginx";
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Catches an nginx that gave up at once, for example because a port was taken. This wait has
    // reaped it, so pid_ must be cleared or stop() would signal a process number that is no longer
    // ours.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "nginx exited: " + ErrorLog() + dir_.read("stdout.log");
      return false;
    }
    if (accepting(httpPort_) && accepting(httpsPort_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "nginx did not start listening: " + ErrorLog();
  // nginx still runs here but does not listen. It has to go before the next attempt overwrites
  // pid_.
  stop();
  return false;
}

// Does nothing without a child. The check also keeps kill() from getting 0 or -1, which would
// signal whole groups of processes.
void NginxServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Waits without a time limit, so that nginx is gone and reaped on return.
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace kelto::testing
