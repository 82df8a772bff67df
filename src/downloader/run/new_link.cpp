/*
 * Vets a replacement link against the bytes a task holds, then switches the task to it.
 * heldFileLocked takes a snapshot, checkNewLink does the network work on that snapshot without
 * touching the task, and adoptNewLinkLocked writes an accepted result back. The checks run from
 * cheap to costly: the probe's answer first, and held bytes are compared only when the validators
 * prove nothing.
 */
#include "downloader/run/new_link.h"

#include "base/format.h"
#include "downloader/run/content_check.h"
#include "downloader/run/probe.h"

namespace kelto {

namespace {

constexpr char kNotTheFile[] = "新链接不是同一个文件：%s；已下载的部分保持不变";

bool anythingHeld(const std::shared_ptr<RangePlan>& plan) { return plan && plan->Downloaded() > 0; }

// Both name the same strong validator, and nothing they name differs.
bool sameValidators(const FileVersion& held, const FileVersion& now) {
  // Finding no difference is not proof: versionChange also returns nothing when the two sides have
  // no validator in common, so a shared strong one is still required below.
  if (versionChange(held, now)) return false;
  if (!held.etag.empty() && held.etag == now.etag) return true;
  return held.lastModifiedStrong && now.lastModifiedStrong && held.lastModified == now.lastModified;
}

}  // namespace

HeldFile heldFileLocked(const Task& task) {
  return HeldFile{FileVersion{task.fileSize, task.etag, task.lastModified, task.lastModifiedStrong},
                  task.advertised, task.filePath, task.plan};
}

Result<NewLinkFile> checkNewLink(HttpClient& client, const std::string& link, const RequestSession& session,
                                 const HeldFile& held, const CancelToken& token) {
  Result<probeResult> probed = probeHTTP(token, client, link, session);
  if (!probed.ok()) return Error(Format("新链接无法访问：%v", probed.error()));
  const probeResult& probe = *probed;
  NewLinkFile file{FileVersion{probe.Size, probe.ETag, probe.LastModified, probe.LastModifiedStrong},
                   probe.Location.empty() ? link : probe.Location, probe.Digest};
  // A size unknown on either side (0 or -1) passes here and leaves the decision to the later
  // checks.
  if (held.version.size > 0 && probe.Size > 0 && probe.Size != held.version.size) {
    return Error(Format(kNotTheFile, Format("大小为 %d 字节，原为 %d 字节", probe.Size, held.version.size)));
  }
  if (digestsDisagree(held.advertised, probe.Digest)) {
    return Error(Format(kNotTheFile, "服务器给出的摘要不同"));
  }
  // With no bytes to mix, other validators or a server without ranges are no obstacle.
  if (!anythingHeld(held.plan) || held.dataPath.empty()) return file;
  if (!probe.SupportsRange) return Error("新链接不支持断点续传，无法接着已下载的部分下载");
  if (sameValidators(held.version, file.version)) return file;
  ContentCheck check =
      compareHeldBytes(client, file.location, held.dataPath, *held.plan, held.version.size, token, session);
  switch (check.verdict) {
    case Sameness::Same:
      return file;
    case Sameness::Different:
      return Error(Format(kNotTheFile, check.why ? check.why->message() : std::string("内容不同")));
    // An undecided comparison falls through to the error below, since joining bytes of two files
    // would corrupt the download.
    case Sameness::Unknown:
      break;
  }
  return Error(Format("无法确认新链接是同一个文件：%s；已下载的部分保持不变",
                      check.why ? check.why->message() : std::string("服务器未给出可比较的内容")));
}

void adoptNewLinkLocked(Task& task, const std::string& link, const NewLinkFile& file) {
  task.url = link;
  task.location = file.location;
  task.etag = file.version.etag;
  task.lastModified = file.version.lastModified;
  task.lastModifiedStrong = file.version.lastModifiedStrong;
  // A link that advertises no digest leaves the earlier one in force.
  if (!file.advertised.empty()) task.advertised = file.advertised;
  if (task.progress) {
    // The change is made on a clone and the pointer swapped, so a holder of the old Progress never
    // sees it change.
    auto progress = std::make_shared<Progress>(task.progress->Clone());
    progress->URL = link;
    task.progress = std::move(progress);
  }
  if (task.status == StatusFailed) {
    // A task that failed before a path was chosen has nothing to resume, so it becomes pending
    // instead of paused.
    task.status = task.filePath.empty() ? StatusPending : StatusPaused;
    task.err.reset();
  }
}

}  // namespace kelto
