#include "downloader/sidecar/progress.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/format.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/durable_file.h"
#include "platform/files.h"

namespace kelto {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSidecarSuffix = ".progress.json";
constexpr std::string_view kMarkerSuffix = ".downloading";

// A real sidecar holds a link and at most a few dozen ranges; anything this
// large was not written by us and is not read into memory.
constexpr uintmax_t kMaxSidecarBytes = 16u << 20;

void readChunk(JsonFields& f, ChunkProgress& c) {
  f.Int64("start", c.Start);
  f.Int64("end", c.End);
  f.Int64("downloaded", c.Downloaded);
}

void readProgress(JsonFields& f, Progress& p) {
  f.Int("version", p.Version);
  f.String("url", p.URL);
  f.String("file_name", p.FileName);
  f.String("file_path", p.FilePath);
  f.Int64("file_size", p.FileSize);
  f.Bool("supports_range", p.SupportsRange);
  f.Int("threads", p.Threads);
  f.ObjectList("chunks", p.Chunks, &readChunk);
  f.Int64("total_downloaded", p.TotalDownloaded);
  f.Int64("elapsed_seconds", p.ElapsedSeconds);
  f.Time("updated_at", p.UpdatedAt);
  f.String("expected_md5", p.ExpectedMD5);
  f.String("checksum_from", p.ChecksumFrom);
  f.String("digest_algorithm", p.DigestAlgorithmName);
  f.String("expected_digest", p.ExpectedDigestHex);
  f.String("etag", p.ETag);
  f.String("last_modified", p.LastModified);
  f.Bool("last_modified_strong", p.LastModifiedStrong);
}

// Sidecars are outside input: anyone can drop one into a download folder. A
// FIFO or device would block or never end the read, so only regular files of
// a sane size are read.
Result<void> checkReadable(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(FsPath(path), ec);
  if (ec) return {};  // the read reports the failure in the platform's words
  if (st.type() == fs::file_type::directory) return {};
  if (st.type() != fs::file_type::regular) return Errorf("read %s: not a regular file", path);
  uintmax_t size = fs::file_size(FsPath(path), ec);
  if (!ec && size > kMaxSidecarBytes) return Errorf("read %s: file too large (%d bytes)", path, size);
  return {};
}

}  // namespace

ExpectedDigest advertisedDigestOf(const Progress& p) {
  if (std::optional<DigestAlgorithm> algorithm = ParseDigestAlgorithm(p.DigestAlgorithmName)) {
    if (auto d = makeExpectedDigest(*algorithm, p.ExpectedDigestHex, p.ChecksumFrom)) return *d;
  }
  if (auto d = makeExpectedDigest(DigestAlgorithm::MD5, p.ExpectedMD5, p.ChecksumFrom)) return *d;
  return {};
}

void setAdvertisedDigest(Progress& p, const ExpectedDigest& digest) {
  p.ExpectedMD5.clear();
  p.DigestAlgorithmName.clear();
  p.ExpectedDigestHex.clear();
  p.ChecksumFrom.clear();
  if (digest.empty()) return;
  if (digest.algorithm == DigestAlgorithm::MD5) {
    p.ExpectedMD5 = digest.hex;
  } else {
    p.DigestAlgorithmName = std::string(DigestAlgorithmName(digest.algorithm));
    p.ExpectedDigestHex = digest.hex;
  }
  p.ChecksumFrom = digest.source;
}

std::string ProgressPath(const std::string& filePath) { return filePath + std::string(kSidecarSuffix); }

std::string MarkerPath(const std::string& filePath) { return filePath + std::string(kMarkerSuffix); }

std::string encodeProgress(const Progress& p) {
  JsonWriter w;
  w.BeginObject();
  w.Key("version");
  w.Int(p.Version);
  w.Key("url");
  w.String(p.URL);
  w.Key("file_name");
  w.String(p.FileName);
  w.Key("file_path");
  w.String(p.FilePath);
  w.Key("file_size");
  w.Int(p.FileSize);
  w.Key("supports_range");
  w.Bool(p.SupportsRange);
  w.Key("threads");
  w.Int(p.Threads);
  w.Key("chunks");
  w.BeginArray();
  for (const ChunkProgress& c : p.Chunks) {
    w.BeginObject();
    w.Key("start");
    w.Int(c.Start);
    w.Key("end");
    w.Int(c.End);
    w.Key("downloaded");
    w.Int(c.Downloaded);
    w.EndObject();
  }
  w.EndArray();
  w.Key("total_downloaded");
  w.Int(p.TotalDownloaded);
  w.Key("elapsed_seconds");
  w.Int(p.ElapsedSeconds);
  w.Key("updated_at");
  w.String(FormatRFC3339Nano(p.UpdatedAt));
  if (!p.ExpectedMD5.empty()) {
    w.Key("expected_md5");
    w.String(p.ExpectedMD5);
    w.Key("checksum_from");
    w.String(p.ChecksumFrom);
  } else if (!p.ExpectedDigestHex.empty()) {
    w.Key("digest_algorithm");
    w.String(p.DigestAlgorithmName);
    w.Key("expected_digest");
    w.String(p.ExpectedDigestHex);
    w.Key("checksum_from");
    w.String(p.ChecksumFrom);
  }
  if (!p.ETag.empty()) {
    w.Key("etag");
    w.String(p.ETag);
  }
  if (!p.LastModified.empty()) {
    w.Key("last_modified");
    w.String(p.LastModified);
    if (p.LastModifiedStrong) {
      w.Key("last_modified_strong");
      w.Bool(true);
    }
  }
  w.EndObject();
  return w.Take();
}

Result<void> Progress::Save() {
  if (FilePath.empty()) return Error("invalid argument");
  if (Version == 0) Version = 1;
  UpdatedAt = Now();
  if (Result<void> r = platform::CreateFolders(DirName(FilePath)); !r) return r;

  // A reader sees either the previous sidecar or the new one, never a torn
  // one, and after a power cut the one that was last renamed into place.
  const std::string sidecar = ProgressPath(FilePath);
  const std::string tmp = sidecar + ".tmp";
  if (Result<void> r = platform::WriteNewFileSynced(tmp, encodeProgress(*this)); !r) {
    (void)platform::RemovePath(tmp);
    return r;
  }
  if (Result<void> r = platform::RenameDurably(tmp, sidecar); !r) {
    (void)platform::RemovePath(tmp);
    return r;
  }
  (void)platform::TouchFile(MarkerPath(FilePath));
  return {};
}

void Progress::Remove() const {
  if (FilePath.empty()) return;
  (void)platform::RemovePath(ProgressPath(FilePath));
  (void)platform::RemovePath(MarkerPath(FilePath));
}

Result<Progress> LoadProgressFile(const std::string& sidecarPath) {
  if (Result<void> r = checkReadable(sidecarPath); !r) return r.error();
  Result<std::string> data = platform::ReadFile(sidecarPath);
  if (!data) return data.error();

  Progress p;
  if (Result<void> r = DecodeJsonObject(*data, [&](JsonFields& f) { readProgress(f, p); }); !r) return r.error();
  if (p.FilePath.empty()) {
    std::string_view path = sidecarPath;
    if (EndsWith(path, kSidecarSuffix)) path.remove_suffix(kSidecarSuffix.size());
    p.FilePath = std::string(path);
  }
  if (p.FileName.empty()) p.FileName = BaseName(p.FilePath);
  return p;
}

Result<std::vector<Progress>> ScanProgress(const std::string& folder) {
  struct Entry {
    std::string name;
    bool isFolder;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(FsPath(folder), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    bool isFolder = it->is_directory(typeEc);
    entries.push_back({PathText(it->path().filename()), isFolder && !typeEc});
  }
  if (ec) return Errorf("open %s: %s", folder, ec.message());
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  std::vector<Progress> found;
  for (const Entry& e : entries) {
    if (e.isFolder || !EndsWith(e.name, kSidecarSuffix)) continue;
    const std::string sidecar = JoinPath(folder, e.name);
    Result<Progress> loaded = LoadProgressFile(sidecar);
    if (!loaded) continue;
    Progress& p = *loaded;
    if (p.URL.empty() || p.Chunks.empty()) continue;

    // The record's data path decides which file a resume writes and a cancel
    // deletes, so only a sidecar describing the file right beside it is
    // trusted. Foreign ones are left alone, and nothing is deleted for them.
    const std::string dataPath = CleanPath(std::string_view(sidecar).substr(0, sidecar.size() - kSidecarSuffix.size()));
    if (CleanPath(p.FilePath) != dataPath) continue;
    p.FilePath = dataPath;

    Result<platform::FileInfo> info = platform::StatPath(dataPath);
    if (!info) {
      // The data is gone: the sidecar can never be resumed.
      (void)platform::RemovePath(sidecar);
      (void)platform::RemovePath(MarkerPath(dataPath));
      continue;
    }
    if (info->isFolder) continue;
    found.push_back(std::move(p));
  }
  return found;
}

}  // namespace kelto
