#pragma once

// The network thread: drives every transfer of one HttpClient through one
// libcurl multi handle, which also owns the connection pool. Other threads
// talk to it only through commands (add, resume, close) and
// curl_multi_wakeup; libcurl is called from this thread alone, except to
// prepare an easy handle before it is submitted.

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "net/http_transfer.h"

namespace kelto {

class TransferLoop {
 public:
  TransferLoop();
  // Stops the thread if Stop() was not called.
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Any thread. Hands the transfer to the network thread; fails once the loop
  // has stopped.
  Result<void> Submit(std::shared_ptr<HttpTransfer> transfer);
  void Resume(std::shared_ptr<HttpTransfer> transfer);
  void Close(std::shared_ptr<HttpTransfer> transfer, HttpTransfer::CloseStep step);
  // Called from a token's OnCancel: makes the thread look at the tokens.
  void NoteCancel();

  // Ends the thread and fails every transfer still running. Idempotent.
  void Stop();

 private:
  enum class CommandKind { Add, Resume, Drain, Abort };
  struct Command {
    CommandKind kind;
    std::shared_ptr<HttpTransfer> transfer;
  };

  void run();
  void push(CommandKind kind, std::shared_ptr<HttpTransfer> transfer);
  void wakeLocked();
  void handle(Command& command, bool stopping);
  void collectDone();
  void checkTimers();
  int pollTimeoutMs() const;
  void removeAndFail(CURL* easy, Error error);

  std::mutex mu_;  // guards commands_, stopping_ and multi_'s lifetime
  std::vector<Command> commands_;
  bool stopping_ = false;
  CURLM* multi_ = nullptr;
  std::atomic<bool> cancelSeen_{false};
  std::thread thread_;

  // Network thread only: transfers whose handle is in the multi.
  std::unordered_map<CURL*, std::shared_ptr<HttpTransfer>> active_;
};

}  // namespace kelto
