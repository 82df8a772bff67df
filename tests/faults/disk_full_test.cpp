// A save folder on a file system that fills up during the download (an 8 MiB
// tmpfs, where mounting is allowed): the task fails with the system's error
// text, and its sidecar, when one could be written, claims only bytes that
// are on disk.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "base/path.h"
#include "downloader/engine.h"
#include "fault_support.h"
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
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                   << "); the full-disk case needs root and permission to mount";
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

TEST_F(DiskFullTest, FullDiskFailsWithTheSystemsTextAndTheSidecarClaimsOnlyWrittenBytes) {
  // 16 MiB in four ranges into 8 MiB of room.
  std::string body = Pattern(16 * MiB, 5);
  ScriptedServer server;
  server.Serve("/f.bin", Script::File(body).Ranges());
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
  ExpectSidecarMatchesDisk(failed.FilePath, body);
  engine.Shutdown();
  EXPECT_EQ(TreePicture(sandbox_.path(), save_), before) << "outside the save folder";
}

}  // namespace
}  // namespace kelto::faults
