#pragma once

// The progress sidecar of an unfinished download: a JSON record beside the data
// file ("<path>.progress.json") and an empty marker ("<path>.downloading").
//
// The caller decides when these run and serialises the saves of one download;
// different downloads use different files.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time_text.h"
#include "net/expected_digest.h"

namespace kelto {

struct ChunkProgress {
  int64_t Start = 0;
  int64_t End = 0;  // inclusive; -1 for an open-ended range
  int64_t Downloaded = 0;  // bytes written from Start on
};

struct Progress {
  int Version = 0;
  std::string URL;
  std::string FileName;
  std::string FilePath;  // the data file's final path
  int64_t FileSize = 0;  // bytes; -1 when undetermined
  bool SupportsRange = false;
  int Threads = 0;  // connections of the download
  std::vector<ChunkProgress> Chunks;
  int64_t TotalDownloaded = 0;
  int64_t ElapsedSeconds = 0;  // whole seconds of active download time
  SystemTime UpdatedAt{};
  // The digest the server advertised and the header it came from, written
  // only when there is one (older sidecars lack them): an MD5 as
  // "expected_md5", which older builds read too, another algorithm as
  // "digest_algorithm" ("SHA-256", "SHA-512") and "expected_digest". Read
  // and written through advertisedDigestOf and setAdvertisedDigest.
  std::string ExpectedMD5;
  std::string ChecksumFrom;
  std::string DigestAlgorithmName;
  std::string ExpectedDigestHex;
  // The validators of the version the bytes are from ("etag",
  // "last_modified"); written only when there are some. The date may be
  // sent in If-Range only when "last_modified_strong" says so (older
  // sidecars lack it: their date is still compared, never sent).
  std::string ETag;
  std::string LastModified;
  bool LastModifiedStrong = false;

  // Writes the sidecar durably (a temporary file "<sidecar>.tmp", replacing
  // whatever lies there without following it, synced, renamed over the
  // sidecar, the folder synced), then makes sure the marker exists. Sets
  // Version (when 0) and UpdatedAt in this record. Fails with "invalid
  // argument" when FilePath is empty. Syncing the data file first, so that the
  // sidecar never claims bytes that are not durable, is the caller's job.
  Result<void> Save();
  // Deletes the sidecar and the marker, ignoring failures; never touches the
  // data file.
  void Remove() const;
  Progress Clone() const { return *this; }
};

// The advertised digest a sidecar keeps; empty when it keeps none, or one
// that is not well-formed.
ExpectedDigest advertisedDigestOf(const Progress& progress);
// Keeps `digest` (empty: none) in the sidecar's digest fields.
void setAdvertisedDigest(Progress& progress, const ExpectedDigest& digest);

std::string ProgressPath(const std::string& filePath);
std::string MarkerPath(const std::string& filePath);

// The sidecar's exact JSON text (two-blank indent, keys in declaration order,
// no final line break, "updated_at" in local time).
std::string encodeProgress(const Progress& progress);

// Reads one sidecar. A missing "file_path" reads as the sidecar path without
// ".progress.json", a missing "file_name" as the last element of FilePath.
Result<Progress> LoadProgressFile(const std::string& sidecarPath);

// The usable sidecars of `folder`, in byte order of their names. A sidecar is
// returned only when it names a link and at least one range, and when its data
// file is exactly the file beside it (its own path without ".progress.json") and
// exists. Unreadable or foreign sidecars are skipped and left on disk; one whose
// data file is gone is deleted with its marker. Fails only when the folder
// cannot be listed.
Result<std::vector<Progress>> ScanProgress(const std::string& folder);

}  // namespace kelto
