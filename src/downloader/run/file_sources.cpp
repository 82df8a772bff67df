/*
 * Tracks where a file is fetched from and which versions count as that file. judge settles whether
 * an answer is of the same file: by size and accepted versions first, then by comparing held bytes
 * with the server's and accepting the versions that matched. relocate probes the link again when a
 * location fails, and moves only to a file that is known or judged the same. mu_ guards the state
 * for short moments; checkMu_, taken first, lets one check or relocation run at a time and is held
 * across requests.
 */
#include "downloader/run/file_sources.h"

#include "base/log.h"
#include "downloader/run/content_check.h"
#include "downloader/run/probe.h"
#include "net/url_text.h"

namespace kelto {

namespace {

// A check that could not tell is not repeated for this long.
constexpr auto kUndecidedPause = std::chrono::milliseconds(500);
// Checks of one answer's validators at most.
constexpr int kCheckRounds = 3;

bool hasValidators(const FileVersion& v) { return !v.etag.empty() || !v.lastModified.empty(); }

bool sameValidators(const FileVersion& a, const FileVersion& b) {
  return a.etag == b.etag && a.lastModified == b.lastModified;
}

}  // namespace

bool locationGone(int status) { return status == 401 || status == 403 || status == 404 || status == 410; }

// Without a location the link itself is used. versions_ starts with one entry and is only added
// to, so front() is the version the task began with.
FileSources::FileSources(Setup setup)
    : client_(setup.client),
      link_(std::move(setup.link)),
      session_(std::move(setup.session)),
      dataPath_(std::move(setup.dataPath)),
      plan_(std::move(setup.plan)),
      size_(setup.version.size),
      location_(setup.location.empty() ? link_ : std::move(setup.location)),
      versions_{std::move(setup.version)} {}

std::string FileSources::location() const {
  std::lock_guard<std::mutex> lock(mu_);
  return location_;
}

FileVersion FileSources::ifRangeVersion() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Once several versions are accepted, no single validator fits them all, so only the size is
  // given.
  if (versions_.size() == 1) return versions_.front();
  return FileVersion{size_, "", ""};
}

std::vector<FileVersion> FileSources::versions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return versions_;
}

bool FileSources::isKnown(const FileVersion& seen, bool conditional) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Unconditioned, an answer without validators could be of any version.
  if (!conditional && hasValidators(versions_.front()) && !hasValidators(seen)) return false;
  for (const FileVersion& v : versions_) {
    if (!versionChange(v, seen)) return true;
  }
  return false;
}

void FileSources::addVersionLocked(const FileVersion& version) {
  if (!hasValidators(version)) return;
  for (const FileVersion& v : versions_) {
    if (sameValidators(v, version)) return;
  }
  versions_.push_back(FileVersion{size_, version.etag, version.lastModified, version.lastModifiedStrong});
}

FileSources::Judgement FileSources::judge(const FileVersion& seen, const std::string& from, const CancelToken& token) {
  std::lock_guard<std::mutex> checking(checkMu_);
  return judgeLocked(seen, from, token);
}

// Expects checkMu_ held, which is why relocate can call it where judge would lock that mutex
// twice; mu_ must be free, as it is taken here in short stretches.
FileSources::Judgement FileSources::judgeLocked(const FileVersion& seen, const std::string& from,
                                                const CancelToken& token) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A change once found is not cleared here, so later calls get the same verdict without a new
    // check.
    if (changed_) return {Verdict::Changed, changed_};
    const FileVersion& first = versions_.front();
    // Another size settles it without a request: 5200 against 5000 is Changed. An unknown size on
    // either side goes on to the validators.
    if (size_ > 0 && seen.size >= 0 && seen.size != size_) return {Verdict::Changed, versionChange(first, seen)};
    for (const FileVersion& v : versions_) {
      // Another connection's check found it meanwhile.
      if (hasValidators(seen) && sameValidators(v, seen)) return {Verdict::Same, std::nullopt};
    }
    // Connections that bring the same validators within 500 ms of an undecided check get Unknown
    // without asking the server again.
    if (undecided_ && sameValidators(*undecided_, seen) &&
        std::chrono::steady_clock::now() - undecidedAt_ < kUndecidedPause) {
      return {Verdict::Unknown, Error("无法确认源站文件是否相同")};
    }
  }
  // Nothing held yet: nothing to compare, and nothing asked.
  if (heldBlocks(*plan_).empty()) return {Verdict::Unknown, Error("尚无已下载的数据可供比对")};
  // A pool may answer the check from other nodes than the one that named
  // `seen`; a few more tries reach it.
  bool seenChecked = false;
  ContentCheck check;
  // At most 3 rounds of up to 4 blocks, so 12 requests; mu_ is not held during them, and other
  // threads can still read the location.
  for (int round = 0; round < kCheckRounds && !seenChecked; ++round) {
    check = compareHeldBytes(client_, from, dataPath_, *plan_, size_, token, SessionFor(session_, link_, from));
    if (check.verdict == Sameness::Different) {
      std::lock_guard<std::mutex> lock(mu_);
      // The validators' change says it as before; the bytes, when they are
      // all that changed.
      changed_ = versionChange(versions_.front(), seen);
      if (!changed_) changed_ = check.why;
      Logf("%s 的字节与已下载的不同：%v", RedactUrl(from), *check.why);
      return {Verdict::Changed, changed_};
    }
    if (check.verdict != Sameness::Same) break;
    std::lock_guard<std::mutex> lock(mu_);
    // Every version named in a Same check is taken in, even when `seen` is not among them, since
    // all the compared blocks were equal.
    for (const FileVersion& v : check.seen) {
      seenChecked = seenChecked || sameValidators(v, seen);
      addVersionLocked(v);
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (seenChecked) {
    Logf("%s 的文件与已下载的字节一致，视为同一文件（ETag %s，Last-Modified %s）", RedactUrl(from), seen.etag,
         seen.lastModified);
    return {Verdict::Same, std::nullopt};
  }
  undecided_ = seen;
  undecidedAt_ = std::chrono::steady_clock::now();
  return {Verdict::Unknown, check.why ? check.why : Error("无法确认源站文件是否相同")};
}

FileSources::Relocation FileSources::relocate(const std::string& failed, const CancelToken& token) {
  std::lock_guard<std::mutex> checking(checkMu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (changed_) return {false, changed_};
    // Another connection relocated while this one waited for checkMu_; its location is used
    // without a new probe.
    if (location_ != failed) return {true, std::nullopt};
  }
  Result<probeResult> probe = probeHTTP(token, client_, link_, session_);
  if (!probe) return {};
  const std::string to = probe->Location.empty() ? link_ : probe->Location;
  if (to == failed) return {};
  const FileVersion now{probe->Size, probe->ETag, probe->LastModified, probe->LastModifiedStrong};
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const FileVersion& v : versions_) known = known || !versionChange(v, now);
  }
  // An unfamiliar version must be judged the same at the new place before the move; Unknown leaves
  // location_ as it was.
  if (!known) {
    Judgement judged = judgeLocked(now, to, token);
    if (judged.verdict == Verdict::Changed) return {false, judged.why};
    if (judged.verdict != Verdict::Same) return {};
  }
  Logf("下载位置 %s 不再可用，改从 %s 继续", RedactUrl(failed), RedactUrl(to));
  std::lock_guard<std::mutex> lock(mu_);
  location_ = to;
  return {true, std::nullopt};
}

}  // namespace kelto
