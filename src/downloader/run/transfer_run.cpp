#include "downloader/run/transfer_run.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "downloader/run/file_sources.h"
#include "downloader/run/worker.h"
#include "net/url_text.h"

namespace kelto {

namespace {

using Clock = SegmentScheduler::Clock;

// How often the rates are measured and silent requests looked for.
constexpr auto kSupervisePeriod = std::chrono::milliseconds(200);

int64_t millis(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The state the connections share. Locks: `mu` is held for the scheduler's
// decisions and the request tokens only, never across a request, a file
// write or a callback; cancelling a token is left until `mu` is released,
// except for request tokens, whose callbacks never take `mu`.
class Transfer {
 public:
  Transfer(const TransferSetup& setup, const CancelToken& token)
      : setup_(setup),
        scheduler_(setup.plan, setup.connections, setup.supportsRange && setup.fileSize > 0, setup.retry),
        host_(HostKey(setup.url)),
        requests_(static_cast<size_t>(std::max(setup.connections, 1))) {
    // Only a file of known size fetched in ranges can be compared block by
    // block; others keep asking the link with the validators they have.
    if (setup.supportsRange && setup.fileSize > 0) {
      sources_.emplace(FileSources::Setup{.client = setup.client,
                                          .link = setup.url,
                                          .session = setup.session,
                                          .location = setup.location,
                                          .version = {setup.fileSize, setup.etag, setup.lastModified,
                                                      setup.lastModifiedStrong},
                                          .dataPath = setup.file->path(),
                                          .plan = setup.plan});
    }
    scheduler_.SetSpeedPart(speedPart(), Clock::now());
    // The run's token, and a failure of the task, stop every connection.
    forward_ = token.OnCancel([stop = stop_] { stop.Cancel(); });
    wake_ = stop_.OnCancel([this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    });
  }

  TransferOutcome Run() {
    std::vector<std::thread> threads;
    running_ = static_cast<int>(requests_.size());
    for (size_t i = 0; i < requests_.size(); ++i) {
      threads.emplace_back([this, i] {
        connection(static_cast<int>(i));
        std::lock_guard<std::mutex> lock(mu_);
        --running_;
        cv_.notify_all();
      });
    }
    supervise();
    for (std::thread& t : threads) t.join();
    forward_.Reset();
    wake_.Reset();
    // A run that ends is retrying nothing.
    if (!reportedCause_.empty() && setup_.onRetryCause) setup_.onRetryCause({});
    std::lock_guard<std::mutex> lock(mu_);
    return outcome_;
  }

 private:
  // Measures rates and ends silent requests until every connection is gone.
  void supervise() {
    std::unique_lock<std::mutex> lock(mu_);
    auto next = Clock::now() + kSupervisePeriod;
    while (running_ > 0) {
      cv_.wait_until(lock, next);
      if (Clock::now() < next) continue;
      next = Clock::now() + kSupervisePeriod;
      scheduler_.SetSpeedPart(speedPart(), Clock::now());
      for (int conn : scheduler_.Sample(Clock::now())) {
        if (requests_[static_cast<size_t>(conn)]) requests_[static_cast<size_t>(conn)]->Cancel();
      }
      cv_.notify_all();  // waiting connections look again with the new rates
      // A sample may have seen the end of an outage.
      lock.unlock();
      reportStats();
      lock.lock();
    }
  }

  // One connection: fetches what the scheduler gives it until nothing is left.
  void connection(int conn) {
    std::unique_ptr<RateLimiter> limiter = NewRateLimiter(setup_.perConnLimit);
    std::unique_ptr<char[]> buffer;  // allocated with the first request
    bool fresh = false;              // the previous request's transfer broke
    for (;;) {
      std::optional<Assignment> next = awaitRange(conn);
      if (!next) return;
      reportStats();

      if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kReadBufferSize);
      FetchResult result = fetch(conn, *next, limiter.get(), buffer.get(), fresh);
      fresh = result.outcome == FetchResult::Outcome::Transient && result.broken;

      holdHost(result);
      bool stopAll = false;
      SegmentScheduler::Verdict verdict = settle(conn, result, stopAll);
      logVerdict(verdict, result);
      reportStats();
      if (stopAll) stop_.Cancel();
      if (verdict.retire) return;
    }
  }

  // A range for a connection's next request, and the request's token.
  struct Assignment {
    std::shared_ptr<chunk> range;
    CancelToken request;
  };

  // Waits until the scheduler gives `conn` a range; nothing once the
  // connection ends (the run stops, or every range is done).
  std::optional<Assignment> awaitRange(int conn) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (stop_.Done()) return std::nullopt;
      // The server asked for a pause: no connection asks it anything now.
      if (Clock::time_point held = heldUntil(); held > Clock::now()) {
        cv_.wait_until(lock, held);
        continue;
      }
      SegmentScheduler::Decision next = scheduler_.Next(conn, Clock::now());
      if (next.abandon) {
        if (auto& other = requests_[static_cast<size_t>(*next.abandon)]) other->Cancel();
      }
      if (next.kind == SegmentScheduler::Decision::Kind::Finished) {
        cv_.notify_all();
        return std::nullopt;
      }
      if (next.kind == SegmentScheduler::Decision::Kind::Fetch) {
        Assignment assigned{next.range, CancelToken()};
        requests_[static_cast<size_t>(conn)] = assigned.request;
        return assigned;
      }
      cv_.wait_until(lock, next.until);
    }
  }

  // Runs one request of `conn` for its assigned range; the run's stop ends it.
  FetchResult fetch(int conn, const Assignment& assigned, RateLimiter* limiter, char* buffer, bool fresh) {
    CancelToken::Callback link = stop_.OnCancel([request = assigned.request] { request.Cancel(); });
    worker request{.client = setup_.client,
                   .url = setup_.url,
                   .session = &setup_.session,
                   .file = setup_.file,
                   .range = assigned.range,
                   .token = assigned.request,
                   .supportsRange = setup_.supportsRange,
                   .limiter = limiter,
                   .conns = setup_.conns,
                   .fileSize = setup_.fileSize,
                   .etag = setup_.etag,
                   .lastModified = setup_.lastModified,
                   .lastModifiedStrong = setup_.lastModifiedStrong,
                   .buffer = buffer,
                   .freshConnection = fresh,
                   .onTheWire = [this, conn] {
                     std::lock_guard<std::mutex> lock(mu_);
                     scheduler_.OnTheWire(conn, Clock::now());
                   },
                   .speed = setup_.speed,
                   .onLimitWait = [this, conn](bool waiting) {
                     std::lock_guard<std::mutex> lock(mu_);
                     scheduler_.LimitWait(conn, waiting, Clock::now());
                   },
                   .sources = sources_ ? &*sources_ : nullptr};
    return request.run();
  }

  // A wait the server asked for holds every connection to it, of this task
  // and of others.
  void holdHost(const FetchResult& result) {
    if (result.retryAfter && setup_.holds) {
      setup_.holds->HoldUntil(host_, Clock::now() + std::min(*result.retryAfter, kMaxRetryAfter));
    }
  }

  // Hands the request's end to the scheduler and takes its verdict; sets
  // `stopAll` when that ends the whole transfer.
  SegmentScheduler::Verdict settle(int conn, const FetchResult& result, bool& stopAll) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_[static_cast<size_t>(conn)].reset();
    SegmentScheduler::Verdict verdict = scheduler_.Ended(conn, result, Clock::now());
    if (verdict.retry) {
      retryCause_ = verdict.retry->reason.message();
      bytesAtCause_ = setup_.plan->Downloaded();
    }
    // The first word on how the transfer ends stands.
    if (outcome_.kind == TransferOutcome::Kind::Ended) {
      if (verdict.fail) {
        outcome_ = {TransferOutcome::Kind::Failed, verdict.fail};
      } else if (result.outcome == FetchResult::Outcome::Changed) {
        outcome_ = {TransferOutcome::Kind::NewVersion, result.error};
      } else if (result.outcome == FetchResult::Outcome::WholeAnswer) {
        outcome_ = {TransferOutcome::Kind::WholeAnswers, result.error};
      }
      stopAll = outcome_.kind != TransferOutcome::Kind::Ended;
    }
    cv_.notify_all();
    return verdict;
  }

  void logVerdict(const SegmentScheduler::Verdict& verdict, const FetchResult& result) const {
    if (verdict.retry) {
      Logf("分片重试 %s 字节 %d-%d，%d 毫秒后：%v", RedactUrl(setup_.url), verdict.retry->from, verdict.retry->to,
           millis(verdict.retry->wait), verdict.retry->reason);
    }
    if (verdict.retire) {
      Logf("减少连接 %s：服务器不再接受更多连接（%v）", RedactUrl(setup_.url), *result.error);
    }
  }

  double speedPart() const { return setup_.speed ? setup_.speed->Part() : 0; }

  Clock::time_point heldUntil() const {
    return setup_.holds ? setup_.holds->HeldUntil(host_, Clock::now()) : Clock::now();
  }

  // Reports changed counts, outages and retry causes; statsMu_ keeps the
  // reports in order.
  void reportStats() {
    std::lock_guard<std::mutex> order(statsMu_);
    ScheduleStats now;
    std::string cause;
    {
      std::lock_guard<std::mutex> lock(mu_);
      now = scheduler_.stats();
      // Bytes came since the failure: the download is no longer retrying.
      if (!retryCause_.empty() && setup_.plan->Downloaded() > bytesAtCause_) retryCause_.clear();
      cause = retryCause_;
    }
    if (cause != reportedCause_) {
      reportedCause_ = cause;
      if (setup_.onRetryCause) setup_.onRetryCause(cause);
    }
    if (now.retries == reported_.retries && now.splits == reported_.splits && now.retired == reported_.retired &&
        now.outageSince == reported_.outageSince && now.outageRetryAt == reported_.outageRetryAt) {
      return;
    }
    reported_ = now;
    if (setup_.onStats) setup_.onStats(now);
  }

  const TransferSetup& setup_;
  CancelToken stop_;
  CancelToken::Callback forward_;
  CancelToken::Callback wake_;

  std::mutex mu_;
  std::condition_variable cv_;
  SegmentScheduler scheduler_;
  const std::string host_;  // HostKey of the link
  std::optional<FileSources> sources_;
  std::vector<std::optional<CancelToken>> requests_;  // each connection's request while it runs
  TransferOutcome outcome_;
  int running_ = 0;
  std::string retryCause_;    // the last retried request's cause; empty once bytes came
  int64_t bytesAtCause_ = 0;  // the plan's bytes when it failed

  std::mutex statsMu_;  // taken before mu_, never after it
  ScheduleStats reported_;
  std::string reportedCause_;
};

}  // namespace

TransferOutcome runTransfer(const TransferSetup& setup, const CancelToken& token) {
  Transfer transfer(setup, token);
  return transfer.Run();
}

}  // namespace kelto
