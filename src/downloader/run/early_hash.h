#pragma once

// Hashing that starts before a download has ended: a thread of its own hashes
// the completed start of the data file (every byte from 0 up to the first byte
// some range still lacks) while the ranges still arrive, so that verification
// has only the rest to hash. Hashing a whole large file costs more than
// receiving it on a fast link.
//
// Only for plans of closed ranges with range support: their counters only
// grow during a run, so a byte below the completed start is final. The
// connections take their pieces in file order, so that start grows all
// through the transfer and only a short tail is left for the end. One run,
// one EarlyHash: a paused or failed run's work is dropped and the next run
// starts again from byte 0.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "downloader/plan/chunk.h"
#include "downloader/run/digest.h"
#include "platform/data_file.h"

namespace kelto {

class EarlyHash {
 public:
  // Starts the hashing thread (none for a file of at most a few MiB) computing the `algorithm` digest of the data
  // file at `path` written by the ranges of `plan`. When `file` is given (the open data file), the hashed
  // bytes are also sent on their way to the storage device, so that the
  // final flush has only the tail left to write.
  EarlyHash(std::string path, DigestAlgorithm algorithm, std::shared_ptr<RangePlan> plan,
            std::shared_ptr<platform::DataFile> file = nullptr);
  // Stops and joins the thread if Take was not called.
  ~EarlyHash();
  EarlyHash(const EarlyHash&) = delete;
  EarlyHash& operator=(const EarlyHash&) = delete;

  // Stops the thread and hands over the hasher with everything hashed so far;
  // nullptr when hashing failed or the file is too small to hash early (the
  // caller then hashes the file anew).
  std::unique_ptr<FileHasher> Take();

 private:
  void run();

  std::shared_ptr<RangePlan> plan_;
  std::shared_ptr<platform::DataFile> file_;
  std::unique_ptr<FileHasher> hasher_;  // owned by the thread until Take
  bool failed_ = false;                 // written by the thread, read after join

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kelto
