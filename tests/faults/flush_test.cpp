// kelto-get on a storage device that refuses to flush the data file (every
// fdatasync fails with EIO, as when the device lost written data): the
// download is never reported complete, and the task fails with the system's
// error text. A healthy rerun then completes the same file.

#include <gtest/gtest.h>

#include "fault_support.h"
#include "support/child_process.h"
#include "support/io_faults.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::ChildProcess;
using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

TEST(FlushTest, DataThatCannotBeFlushedIsAFailureNotACompletion) {
  TempDir sandbox;
  std::string body = Pattern(4 * MiB, 29);
  ScriptedServer server;
  server.Serve("/f.bin", RangedFile(body));
  const std::string save = sandbox.file("save");
  const std::string data = JoinPath(save, "f.bin");
  TempDir logs;
  ChildProcess failing({KELTO_GET_PATH, "-c", "4", "-d", save, server.Url("/f.bin")}, logs.path(),
                       testing::IoFaultsEnvironment({"KELTO_FAIL_DATA_SYNC=1"}));
  ASSERT_TRUE(failing.started());
  EXPECT_NE(failing.Wait(), 0) << failing.Stderr();
  EXPECT_EQ(failing.Stderr().find("下载完成"), std::string::npos) << failing.Stderr();
  EXPECT_NE(failing.Stderr().find("Input/output error"), std::string::npos) << failing.Stderr();

  ChildProcess rerun({KELTO_GET_PATH, "-c", "4", "-d", save, server.Url("/f.bin")}, logs.path());
  ASSERT_TRUE(rerun.started());
  ASSERT_EQ(rerun.Wait(), 0) << rerun.Stderr();
  EXPECT_EQ(platform::ReadFile(data).value(), body);
}

}  // namespace
}  // namespace kelto::faults
