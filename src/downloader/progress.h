#pragma once

// The progress sidecar of an unfinished download: a JSON record beside the data
// file ("<path>.progress.json") and an empty marker ("<path>.downloading").

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time_text.h"

namespace kelto {

struct ChunkProgress {
  int64_t Start = 0;
  int64_t End = 0;  // inclusive; -1 for an open-ended range
  int64_t Downloaded = 0;
};

struct Progress {
  int Version = 0;
  std::string URL;
  std::string FileName;
  std::string FilePath;
  int64_t FileSize = 0;
  bool SupportsRange = false;
  int Threads = 0;
  std::vector<ChunkProgress> Chunks;
  int64_t TotalDownloaded = 0;
  int64_t ElapsedSeconds = 0;
  SystemTime UpdatedAt{};

  // Writes the sidecar through a temporary file and a rename, then makes sure
  // the marker exists. Sets Version (when 0) and UpdatedAt.
  Result<void> Save();
  // Deletes the sidecar and the marker; never touches the data file.
  void Remove() const;
  Progress Clone() const { return *this; }
};

std::string ProgressPath(const std::string& filePath);
std::string MarkerPath(const std::string& filePath);

Result<Progress> LoadProgressFile(const std::string& sidecarPath);
Result<std::vector<Progress>> ScanProgress(const std::string& folder);

}  // namespace kelto
