#include "downloader/run/early_hash.h"

#include <chrono>
#include <vector>

namespace kelto {

namespace {
// Hash in steps of at least this much, so that the file is opened rarely, and
// at most this much per step, so that a stop is seen soon.
constexpr int64_t kMinStep = 4 * 1024 * 1024;
constexpr int64_t kMaxStep = 32 * 1024 * 1024;
// The ranges' counters are looked at this often while too little is new.
constexpr auto kPoll = std::chrono::milliseconds(20);
}  // namespace

EarlyHash::EarlyHash(std::string path, DigestAlgorithm algorithm, std::shared_ptr<RangePlan> plan,
                     std::shared_ptr<platform::DataFile> file)
    : plan_(std::move(plan)), file_(std::move(file)), hasher_(std::make_unique<FileHasher>(std::move(path), algorithm)) {
  // A file of no more than one step is only ever hashed once it is whole,
  // which the verification does anyway: a thread would only wait.
  std::vector<std::shared_ptr<chunk>> ranges = plan_->Ranges();
  int64_t length = ranges.empty() ? 0 : ranges.back()->end.load() + 1;
  if (length > kMinStep) thread_ = std::thread([this] { run(); });
}

EarlyHash::~EarlyHash() { (void)Take(); }

void EarlyHash::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    int64_t ready = plan_->CompletedPrefix();
    int64_t fresh = ready - hasher_->hashed();
    if (fresh < kMinStep) {
      cv_.wait_for(lock, kPoll);
      continue;
    }
    lock.unlock();
    const int64_t from = hasher_->hashed();
    Result<void> step = hasher_->Advance(from + std::min(fresh, kMaxStep));
    if (file_ && step.ok()) file_->StartWriteBack(from, hasher_->hashed() - from);
    lock.lock();
    if (!step.ok()) {
      failed_ = true;
      return;
    }
  }
}

std::unique_ptr<FileHasher> EarlyHash::Take() {
  if (!thread_.joinable()) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
  if (failed_) return nullptr;
  return std::move(hasher_);
}

}  // namespace kelto
