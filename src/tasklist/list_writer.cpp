#include "tasklist/list_writer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"

namespace kelto {

// Shared by the writer and its thread, so that a thread left behind after
// kDrainLimit still has what it works on.
struct ListWriter::Shared {
  std::unique_ptr<ListStore> store;  // the writer thread's alone

  std::mutex mu;  // guards the fields below
  std::condition_variable changed;
  std::vector<ListChange> queued;
  uint64_t queuedCount = 0;   // changes queued since the start
  uint64_t writtenCount = 0;  // of those, written or dropped
  bool stopping = false;
};

ListWriter::ListWriter(std::unique_ptr<ListStore> store) : shared_(std::make_shared<Shared>()) {
  shared_->store = std::move(store);
  thread_ = std::thread([shared = shared_] { run(shared); });
}

ListWriter::~ListWriter() {
  bool drained;
  {
    std::unique_lock<std::mutex> lock(shared_->mu);
    shared_->stopping = true;
    shared_->changed.notify_all();
    const uint64_t target = shared_->queuedCount;
    drained = shared_->changed.wait_for(lock, kDrainLimit, [&] { return shared_->writtenCount >= target; });
  }
  // Once drained the thread ends at once; one stuck in a write is left to
  // the end of the process.
  if (drained) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void ListWriter::Queue(ListChange change) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->queued.push_back(std::move(change));
  ++shared_->queuedCount;
  shared_->changed.notify_all();
}

void ListWriter::Flush() {
  std::unique_lock<std::mutex> lock(shared_->mu);
  const uint64_t target = shared_->queuedCount;
  shared_->changed.wait(lock, [&] { return shared_->writtenCount >= target; });
}

void ListWriter::run(const std::shared_ptr<Shared>& shared) {
  bool failing = false;
  for (;;) {
    std::vector<ListChange> batch;
    {
      std::unique_lock<std::mutex> lock(shared->mu);
      shared->changed.wait(lock, [&] { return shared->stopping || !shared->queued.empty(); });
      if (shared->queued.empty()) return;  // stopping, and all is written
      batch.swap(shared->queued);
    }
    Result<void> written = shared->store->Apply(batch);
    if (!written && !failing) Logf("保存下载列表失败：%v", written.error());
    failing = !written;
    {
      std::lock_guard<std::mutex> lock(shared->mu);
      shared->writtenCount += batch.size();
    }
    shared->changed.notify_all();
  }
}

}  // namespace kelto
