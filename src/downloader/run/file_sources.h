#pragma once

// Where one run's ranges come from, and which validators name the file the
// task holds bytes of. Ranges go to the location the link led to when it was
// resolved (after its redirects), so that one run's bytes come from one
// server; when that location stops serving, the link is resolved again. A
// location or node that names the file with other validators of the same
// size is believed only when a few blocks of its bytes equal those held
// (content_check.h); its validators are then this file's too.
//
// Shared by a run's connections; thread-safe. Checks and relocations are done
// one at a time: a connection that waits for one sees its result.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "downloader/plan/chunk.h"
#include "downloader/run/file_version.h"
#include "net/http_client.h"

namespace kelto {

class FileSources {
 public:
  struct Setup {
    HttpClient& client;
    std::string link;      // as the user gave it
    RequestSession session = {};  // the task's headers and cookies, on every request
    std::string location;  // where the link led when it was resolved; empty: the link
    FileVersion version;   // of the bytes held
    std::string dataPath;  // the data file, read to compare bytes
    std::shared_ptr<RangePlan> plan;
  };
  explicit FileSources(Setup setup);

  const std::string& link() const { return link_; }
  // Where ranges are asked for now.
  std::string location() const;
  // What If-Range names: the task's version while it is the only one known;
  // none once several are, since each node honours only its own (every
  // answer's validators are then checked against the known ones instead).
  FileVersion ifRangeVersion() const;
  // Every version known to be this file, the task's first.
  std::vector<FileVersion> versions() const;

  // Whether an answer naming `seen` is of the file held: its validators name
  // a known version, or nothing tells it apart from one (versionChange).
  // `conditional`: the request carried If-Range, so that the server vouched
  // for the version itself; without it an answer must name validators.
  bool isKnown(const FileVersion& seen, bool conditional) const;

  enum class Verdict { Same, Changed, Unknown };
  struct Judgement {
    Verdict verdict = Verdict::Unknown;
    std::optional<Error> why;  // Changed: how it differs; Unknown: why it could not be told
  };
  // An answer from `from` named `seen`, which isKnown refused: another size
  // is another file; same size, the bytes at `from` decide, and Same adds the
  // validators its answers named to the known versions.
  Judgement judge(const FileVersion& seen, const std::string& from, const CancelToken& token);

  struct Relocation {
    bool moved = false;           // ranges now come from location()
    std::optional<Error> changed; // the link now leads to another file
  };
  // The location `failed` stopped serving (401, 403, 404, 410, or could not
  // be reached): resolves the link again and moves to where it leads, when
  // that holds the same file. Nothing moves when another connection already
  // moved away from `failed`, or the link leads to `failed` again.
  Relocation relocate(const std::string& failed, const CancelToken& token);

 private:
  Judgement judgeLocked(const FileVersion& seen, const std::string& from, const CancelToken& token);
  void addVersionLocked(const FileVersion& version);

  HttpClient& client_;
  const std::string link_;
  const RequestSession session_;
  const std::string dataPath_;
  const std::shared_ptr<RangePlan> plan_;
  const int64_t size_;

  std::mutex checkMu_;  // one check or relocation at a time; taken before mu_
  mutable std::mutex mu_;
  std::string location_;
  std::vector<FileVersion> versions_;
  // A check that could not tell, so that the other connections do not ask
  // again at once.
  std::optional<FileVersion> undecided_;
  // Once bytes differed, every later judgement and relocation says so.
  std::optional<Error> changed_;
  std::chrono::steady_clock::time_point undecidedAt_{};
};

// Statuses of a location that no longer serves the file, while the link may
// lead elsewhere now.
bool locationGone(int status);

}  // namespace kelto
