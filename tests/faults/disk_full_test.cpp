// A save folder on a file system that fills up during the download (an 8 MiB
// tmpfs; mounting needs root): the task fails with the system's error text,
// its sidecar claims only bytes that are on disk, and once there is room the
// same task completes the file byte for byte.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "base/path.h"
#include "downloader/engine/engine.h"
#include "fault_support.h"
#include "support/required_tools.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

class DiskFullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    save_ = sandbox_.file("small");
    ASSERT_TRUE(platform::CreateFolders(save_).ok());
    if (::mount("tmpfs", save_.c_str(), "tmpfs", 0, "size=8m") != 0) {
      KELTO_SKIP_FOR_MISSING_TOOL("cannot mount a small tmpfs here (" << std::strerror(errno)
                                  << "); the full-disk case needs root and permission to mount");
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(::umount2(save_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
  }

  TempDir sandbox_;
  std::string save_;
  bool mounted_ = false;
};

TEST_F(DiskFullTest, FullDiskFailsWithTheSystemsTextKeepsOnlyWrittenBytesAndResumesOnceThereIsRoom) {
  // 16 MiB in four ranges into 8 MiB of room, slowly enough that the
  // periodic saves write a sidecar before the disk is full.
  std::string body = Pattern(16 * MiB, 5);
  ScriptedServer server;
  server.Serve("/f.bin", Script::File(body).Ranges().Rate(MiB));
  sandbox_.write("outside/keep.txt", "not yours");
  auto before = TreePicture(sandbox_.path(), save_);

  Engine engine;
  Watcher watch(engine);
  Result<TaskSnapshot> added = engine.AddTask(server.Url("/f.bin"), save_, 4);
  ASSERT_TRUE(added.ok());
  engine.Start(added->ID);
  TaskSnapshot failed = watch.WaitRest(added->ID);
  ASSERT_EQ(failed.Status, StatusFailed);
  EXPECT_NE(failed.Error.find(std::strerror(ENOSPC)), std::string::npos) << failed.Error;
  EXPECT_LT(failed.Downloaded, 16 * MiB);
  EXPECT_GT(ExpectSidecarMatchesDisk(failed.FilePath, body), 0) << "no sidecar was written before the disk filled";

  // With room again, the same task continues from its counters: a counter
  // that took bytes whose write failed would leave a hole in the file.
  ASSERT_EQ(::mount("tmpfs", save_.c_str(), "tmpfs", MS_REMOUNT, "size=32m"), 0) << std::strerror(errno);
  server.Serve("/f.bin", Script::File(body).Ranges());
  size_t seen = watch.History(added->ID).size();
  engine.Start(added->ID);
  TaskSnapshot done = watch.WaitRest(added->ID, seen);
  ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
  EXPECT_TRUE(platform::ReadFile(done.FilePath).value() == body) << "the resumed file differs from the served one";
  engine.Shutdown();
  EXPECT_EQ(TreePicture(sandbox_.path(), save_), before) << "outside the save folder";
}

}  // namespace
}  // namespace kelto::faults
