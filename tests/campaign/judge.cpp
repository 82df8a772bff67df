/*
 * Judges one run from its captured output and from what it left on disk, and gives back the first
 * problem met as text. For a completed download, the path printed in the log leads to the file
 * whose bytes are compared with the given versions. Progress files are held to a looser rule: each
 * claimed byte must match some version, not all of them the same one. No state is kept between
 * calls.
 */
#include "judge.h"

#include <filesystem>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "downloader/sidecar/progress.h"
#include "platform/files.h"

namespace kelto::campaign {

namespace {

bool exists(const std::string& path) { return platform::StatPath(path).ok(); }

// The text between `before` and the next `after` in `text`, or "" without it.
std::string between(const std::string& text, std::string_view before, std::string_view after) {
  size_t start = text.find(before);
  if (start == std::string::npos) return "";
  start += before.size();
  size_t end = text.find(after, start);
  // A missing `after` also gives "", so a log line cut off early counts as having no path.
  return end == std::string::npos ? "" : text.substr(start, end - start);
}

// Whether the `count` bytes of `data` from `offset` are, byte by byte, what
// some version has there.
bool heldBySomeVersion(const std::string& data, int64_t offset, int64_t count,
                       const std::vector<FileVersion>& versions) {
  const size_t at = static_cast<size_t>(offset), n = static_cast<size_t>(count);
  for (const FileVersion& v : versions) {
    // Quick pass for a range that lies wholly within one version.
    if (at + n <= v.body.size() && data.compare(at, n, v.body, at, n) == 0) return true;
  }
  // A mix of versions, or bytes that are not there.
  for (int64_t i = offset; i < offset + count; ++i) {
    bool found = false;
    for (const FileVersion& v : versions) {
      // With versions "AAAA" and "BBBB", data "AABB" passes here: each byte may come from a
      // different version. The bounds test keeps a shorter version from being read past its end.
      found = found || (i < static_cast<int64_t>(v.body.size()) && v.body[static_cast<size_t>(i)] == data[static_cast<size_t>(i)]);
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

std::string CheckNoSanitizerReport(const RunOutput& run) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                           "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer"}) {
    size_t at = run.err.find(mark);
    if (at != std::string::npos) return "sanitizer report: " + run.err.substr(at, 2000);
  }
  return "";
}

std::string CheckCompleted(const RunOutput& run, const std::string& saveDir, const std::vector<FileVersion>& versions) {
  const std::string path = between(run.err, "下载完成 ", "（");
  if (path.empty()) return "exit 0 without \"下载完成\" in the log";
  if (DirName(path) != saveDir) return "the finished file is not in the save folder: " + path;
  if (run.out.find("已完成") == std::string::npos) return "exit 0 without \"已完成\" shown";
  Result<std::string> data = platform::ReadFile(path);
  if (!data.ok()) return "the finished file cannot be read: " + data.error().message();
  bool whole = false;
  for (const FileVersion& v : versions) whole = whole || *data == v.body;
  // Any one version will do, an older one included, but a mix of two fails even if each byte is
  // right for one of them.
  if (!whole) {
    return Format("reported complete with wrong bytes: %d bytes that match no version of the file", data->size());
  }
  if (exists(ProgressPath(path)) || exists(MarkerPath(path))) return "a sidecar or marker is left beside the finished file";
  return "";
}

std::string CheckFailedClearly(const RunOutput& run) {
  // "下载失败：NAME：REASON", the reason not empty.
  size_t line = run.err.find("下载失败：");
  if (line == std::string::npos) return "exit 1 without \"下载失败\"";
  // Without a newline the count is still at least what remains, and substr stops at the end of the
  // log.
  std::string text = run.err.substr(line, run.err.find('\n', line) - line);
  // The last "：" starts the reason: "下载失败：a.bin：timeout" leaves "timeout", and "下载失败：a.bin："
  // leaves nothing and fails.
  size_t reason = text.rfind("：");
  if (reason == std::string::npos || TrimAsciiSpace(text.substr(reason + std::string("：").size())).empty()) {
    return "a failure without its reason: " + text;
  }
  return "";
}

std::string CheckSidecars(const std::string& saveDir, const std::vector<FileVersion>& versions) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(FsPath(saveDir), ec)) {
    const std::string name = PathText(entry.path().filename());
    if (!name.ends_with(".progress.json")) continue;
    const std::string sidecar = PathText(entry.path());
    Result<Progress> saved = LoadProgressFile(sidecar);
    if (!saved.ok()) return "a sidecar that cannot be read: " + sidecar + ": " + saved.error().message();
    Result<std::string> data = platform::ReadFile(saved->FilePath);
    if (!data.ok()) continue;  // the data file is gone: the sidecar claims nothing
    for (const ChunkProgress& c : saved->Chunks) {
      // End is inclusive, and a negative one sets no limit. Start 100, End 199 and Downloaded 150
      // claim min(150, 100) = 100 bytes.
      int64_t claimed = c.End >= 0 ? std::min(c.Downloaded, c.End - c.Start + 1) : c.Downloaded;
      if (claimed <= 0) continue;
      // Must come before heldBySomeVersion, which indexes the data without checking its length.
      if (c.Start + claimed > static_cast<int64_t>(data->size())) {
        return Format("%s claims %d bytes from %d, past the end of its data file", sidecar, claimed, c.Start);
      }
      if (!heldBySomeVersion(*data, c.Start, claimed, versions)) {
        return Format("%s claims %d bytes from %d that are not on disk", sidecar, claimed, c.Start);
      }
    }
  }
  return "";
}

}  // namespace kelto::campaign
