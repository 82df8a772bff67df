#pragma once

// Writes the list's changes on a thread of its own. A commit syncs the file,
// and a sync can stall for seconds on a busy or sleeping disk; the window's
// thread only queues the change and goes on. Changes queued meanwhile are
// written together, in one transaction, in the order they were queued.
//
// Threads: Save and Remove are called on one thread (the window's); the
// writer thread owns the store. A failed write is logged once per run of
// failures and the changes are dropped: the list is a convenience, the
// sidecars stay the truth for unfinished downloads.

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tasklist/list_entry.h"
#include "tasklist/list_store.h"

namespace kelto {

class ListWriter {
 public:
  explicit ListWriter(std::unique_ptr<ListStore> store);
  // Writes what is queued, waiting at most kDrainLimit for a disk that does
  // not answer; then leaves the thread to end with the process.
  ~ListWriter();
  ListWriter(const ListWriter&) = delete;
  ListWriter& operator=(const ListWriter&) = delete;

  static constexpr std::chrono::seconds kDrainLimit{5};

  void Queue(ListChange change);
  // Blocks until everything queued so far is written (or failed). For tests
  // and for readers of the file in the same process.
  void Flush();

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace kelto
