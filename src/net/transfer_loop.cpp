#include "net/transfer_loop.h"

#include <algorithm>
#include <climits>

#include "base/format.h"
#include "base/log.h"
#include "net/transfer_error.h"

namespace kelto {

namespace {

// The engine holds its range transfers to 64 connections in all (its
// connection permits). Short requests such as probes come on top of those:
// were they to count against the same 64, a busy server's transfers would
// starve a new link's probe until its deadline.
constexpr long kTransferConnections = 64;
constexpr long kShortRequestConnections = 16;
constexpr long kMaxConnectionsPerHost = kTransferConnections + kShortRequestConnections;
constexpr long kMaxIdleConnections = 128;
constexpr std::chrono::seconds kDrainLimit{1};
// Longest sleep of the thread when no timer is due; commands wake it anyway.
constexpr int kIdlePollMs = 60 * 1000;

}  // namespace

TransferLoop::TransferLoop() {
  multi_ = curl_multi_init();
  if (multi_ != nullptr) {
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    thread_ = std::thread([this] { run(); });
  } else {
    stopping_ = true;
  }
}

TransferLoop::~TransferLoop() { Stop(); }

void TransferLoop::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    wakeLocked();
  }
  if (thread_.joinable()) thread_.join();
}

Result<void> TransferLoop::Submit(std::shared_ptr<HttpTransfer> transfer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return ClientClosed();
  commands_.push_back({CommandKind::Add, std::move(transfer)});
  wakeLocked();
  return {};
}

void TransferLoop::Resume(std::shared_ptr<HttpTransfer> transfer) { push(CommandKind::Resume, std::move(transfer)); }

void TransferLoop::Close(std::shared_ptr<HttpTransfer> transfer, HttpTransfer::CloseStep step) {
  if (step == HttpTransfer::CloseStep::Nothing) return;
  push(step == HttpTransfer::CloseStep::Drain ? CommandKind::Drain : CommandKind::Abort, std::move(transfer));
}

void TransferLoop::NoteCancel() {
  cancelSeen_.store(true);
  std::lock_guard<std::mutex> lock(mu_);
  wakeLocked();
}

void TransferLoop::push(CommandKind kind, std::shared_ptr<HttpTransfer> transfer) {
  std::lock_guard<std::mutex> lock(mu_);
  // After Stop every transfer has ended; nothing is left to act on.
  if (stopping_) return;
  commands_.push_back({kind, std::move(transfer)});
  wakeLocked();
}

void TransferLoop::wakeLocked() {
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

void TransferLoop::run() {
  std::vector<Command> commands;
  for (;;) {
    bool stopping;
    {
      std::lock_guard<std::mutex> lock(mu_);
      commands.swap(commands_);
      stopping = stopping_;
    }
    for (Command& command : commands) handle(command, stopping);
    commands.clear();
    if (stopping) break;

    int running = 0;
    curl_multi_perform(multi_, &running);
    collectDone();
    for (auto& [easy, transfer] : active_) transfer->FlushIfPending();
    checkTimers();
    curl_multi_poll(multi_, nullptr, 0, pollTimeoutMs(), nullptr);
  }

  while (!active_.empty()) removeAndFail(active_.begin()->first, ClientClosed());
  std::lock_guard<std::mutex> lock(mu_);
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

void TransferLoop::handle(Command& command, bool stopping) {
  HttpTransfer& transfer = *command.transfer;
  if (command.kind == CommandKind::Add) {
    if (stopping) {
      transfer.Fail(ClientClosed());
      return;
    }
    CURL* easy = transfer.easy();
    CURLMcode rc = curl_multi_add_handle(multi_, easy);
    if (rc != CURLM_OK) {
      Logf("请求失败 %s%s", transfer.errorPrefix(), curl_multi_strerror(rc));
      transfer.Fail(Error("无法开始网络传输"));
      return;
    }
    active_.emplace(easy, command.transfer);
    transfer.Started();
    return;
  }
  // Resume and close refer to transfers that may have ended meanwhile.
  CURL* easy = transfer.easy();
  if (easy == nullptr || active_.count(easy) == 0) return;
  switch (command.kind) {
    case CommandKind::Resume:
      transfer.Resume();
      break;
    case CommandKind::Drain: {
      transfer.StartDrain(HttpTransfer::Clock::now(), kDrainLimit);
      // Usually the rest is already buffered: let the transfer end now, so
      // that a request queued behind this command finds its connection free.
      int running = 0;
      curl_multi_perform(multi_, &running);
      collectDone();
      break;
    }
    case CommandKind::Abort:
      removeAndFail(easy, Error(transfer.errorPrefix() + "response closed"));
      break;
    case CommandKind::Add:
      break;
  }
}

void TransferLoop::collectDone() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode code = message->data.result;
    auto it = active_.find(easy);
    if (it == active_.end()) continue;
    std::shared_ptr<HttpTransfer> transfer = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    transfer->Finish(code);
  }
}

void TransferLoop::checkTimers() {
  auto now = HttpTransfer::Clock::now();
  bool cancelSeen = cancelSeen_.exchange(false);
  std::vector<std::pair<CURL*, Error>> doomed;
  for (auto& [easy, transfer] : active_) {
    if (std::optional<Error> error = transfer->CheckTimers(now, cancelSeen)) doomed.emplace_back(easy, *error);
  }
  for (auto& [easy, error] : doomed) removeAndFail(easy, std::move(error));
}

int TransferLoop::pollTimeoutMs() const {
  std::optional<HttpTransfer::Clock::time_point> next;
  for (const auto& [easy, transfer] : active_) {
    std::optional<HttpTransfer::Clock::time_point> t = transfer->NextTimer();
    if (t && (!next || *t < *next)) next = t;
  }
  if (!next) return kIdlePollMs;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - HttpTransfer::Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(wait, 0, kIdlePollMs));
}

void TransferLoop::removeAndFail(CURL* easy, Error error) {
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  std::shared_ptr<HttpTransfer> transfer = std::move(it->second);
  active_.erase(it);
  curl_multi_remove_handle(multi_, easy);
  transfer->Fail(std::move(error));
}

}  // namespace kelto
