#pragma once

// Shared pieces of the fault suite: content that shows misplaced bytes, the
// reader of the engine's events, a check that a sidecar claims only bytes
// that are on disk, and a picture of a folder tree to prove that a download
// touched nothing outside its save folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "downloader/engine/engine.h"
#include "downloader/sidecar/progress.h"
#include "platform/files.h"
#include "support/engine_watcher.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"
#include "support/tree_picture.h"

namespace kelto::faults {

using namespace std::chrono_literals;

inline constexpr int64_t MiB = 1024 * 1024;

inline std::string Pattern(size_t size, uint32_t seed = 7) { return testing::PatternBytes(size, seed); }

using testing::Watcher;

// `body` served whole or by ranges, saying so in Accept-Ranges.
inline testing::Script RangedFile(const std::string& body) {
  return testing::Script::File(body).Ranges().Header("Accept-Ranges", "bytes");
}

// Checks that the sidecar of `dataPath`, when there is one, claims no byte
// that differs from `body` in the data file. Returns the bytes it claims.
inline int64_t ExpectSidecarMatchesDisk(const std::string& dataPath, const std::string& body) {
  Result<Progress> saved = LoadProgressFile(ProgressPath(dataPath));
  if (!saved.ok()) return 0;
  Result<std::string> data = platform::ReadFile(dataPath);
  EXPECT_TRUE(data.ok()) << "a sidecar without its data file: " << dataPath;
  if (!data.ok()) return 0;
  int64_t claimed = 0;
  for (const ChunkProgress& c : saved->Chunks) {
    EXPECT_GE(c.Downloaded, 0);
    if (c.End >= 0) {
      EXPECT_LE(c.Downloaded, c.End - c.Start + 1);
    }
    int64_t n = std::min<int64_t>(c.Downloaded, static_cast<int64_t>(body.size()) - c.Start);
    if (n <= 0) continue;
    claimed += n;
    EXPECT_LE(c.Start + n, static_cast<int64_t>(data->size())) << "range at " << c.Start << " claims past the file";
    if (c.Start + n > static_cast<int64_t>(data->size())) continue;
    bool same = data->compare(static_cast<size_t>(c.Start), static_cast<size_t>(n), body,
                              static_cast<size_t>(c.Start), static_cast<size_t>(n)) == 0;
    EXPECT_TRUE(same) << "range at " << c.Start << " claims " << n << " bytes that are not on disk";
  }
  return claimed;
}

using testing::TreePicture;

}  // namespace kelto::faults
