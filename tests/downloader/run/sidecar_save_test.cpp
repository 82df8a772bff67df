/*
 * Checks that saving a task's progress in two steps, captureSidecar and then writeSidecar, stays
 * correct when saves overlap. A capture freezes the progress; a write is skipped, yet still
 * succeeds, when a later capture was already written or the sidecar was removed. The tests replay
 * such races in a fixed order on one thread.
 */
#include "downloader/run/sidecar_save.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace kelto {
namespace {

using testing::TempDir;

// A downloading task of 1000 bytes in one range, with its sidecar template.
struct SavedTask {
  explicit SavedTask(const TempDir& dir) : path(dir.file("a.bin")) {
    task.filePath = path;
    task.fileSize = 1000;
    task.supportsRange = true;
    task.status = StatusDownloading;
    task.plan = std::make_shared<RangePlan>(buildChunks(1000));
    task.progress = std::make_shared<Progress>();
    task.progress->URL = "http://example.com/a.bin";
    task.progress->FilePath = path;
  }
  // 1000 bytes make a single range, so index 0 holds the whole count.
  void downloaded(int64_t n) { task.plan->Ranges()[0]->downloaded = n; }
  // Gives -1 when there is no sidecar that can be loaded, so it cannot be taken for a saved count
  // of 0.
  int64_t onDisk() const {
    Result<Progress> saved = LoadProgressFile(ProgressPath(path));
    return saved.ok() ? saved->TotalDownloaded : -1;
  }

  std::string path;
  Task task;
};

TEST(SidecarSaveTest, AnEarlierCaptureNeverReplacesALaterOne) {
  TempDir dir;
  SavedTask t(dir);
  t.downloaded(100);
  std::optional<SidecarCapture> early = captureSidecar(t.task);
  t.downloaded(600);
  std::optional<SidecarCapture> late = captureSidecar(t.task);
  ASSERT_TRUE(early && late);
  ASSERT_TRUE(writeSidecar(t.task, *late).ok());
  // The slower save of the earlier capture lands last: it writes nothing.
  ASSERT_TRUE(writeSidecar(t.task, *early).ok());
  EXPECT_EQ(t.onDisk(), 600);
}

TEST(SidecarSaveTest, NoSidecarComesBackAfterTheTaskFinished) {
  for (Status end : {StatusCompleted, StatusCanceled}) {
    SCOPED_TRACE(String(end));
    TempDir dir;
    SavedTask t(dir);
    t.downloaded(500);
    ASSERT_TRUE(writeSidecar(t.task, captureSidecar(t.task).value()).ok());
    // A tick captured the task just before it finished.
    std::optional<SidecarCapture> racing = captureSidecar(t.task);
    ASSERT_TRUE(racing);
    // The racing capture had to come first: once the status says the task has ended,
    // captureSidecar returns nothing.
    t.task.status = end;
    removeSidecar(t.task);
    ASSERT_TRUE(writeSidecar(t.task, *racing).ok());
    EXPECT_FALSE(platform::StatPath(ProgressPath(t.path)).ok()) << "the sidecar came back";
    EXPECT_FALSE(platform::StatPath(MarkerPath(t.path)).ok()) << "the marker came back";
    EXPECT_FALSE(captureSidecar(t.task));
  }
}

}  // namespace
}  // namespace kelto
