// Sidecars in the save folder that lie: broken JSON, plans with gaps or
// overlaps, absurd counters and sizes, and links to files outside the folder.
// Restoring them never writes, deletes or restores anything outside the save
// folder, and a restored plan is one the engine can run.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/format.h"
#include "base/path.h"
#include "downloader/engine/engine.h"
#include "fault_support.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::TempDir;

std::string sidecar(const std::string& filePath, int64_t size, const std::string& chunks) {
  return Format(
      "{\"version\":1,\"url\":\"http://127.0.0.1:9/%s\",\"file_name\":\"%s\",\"file_path\":\"%s\","
      "\"file_size\":%d,\"supports_range\":true,\"threads\":2,\"chunks\":[%s],\"total_downloaded\":0,"
      "\"elapsed_seconds\":0,\"updated_at\":\"2026-12-15T11:22:44Z\"}",
      BaseName(filePath), BaseName(filePath), filePath, size, chunks);
}

class HostileSidecarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    save_ = sandbox_.file("save");
    outside_ = sandbox_.file("outside");
    sandbox_.write("outside/victim.bin", "precious");
    sandbox_.write("outside/victim.bin.downloading", "");
    sandbox_.write("outside/victim.bin.progress.json", "{}");
    sandbox_.write("outside/ghost.bin.downloading", "");
  }
  // Writes `name` (a data file of `size` bytes) and its sidecar with `json`.
  void place(const std::string& name, int64_t size, const std::string& json) {
    sandbox_.write("save/" + name, std::string(static_cast<size_t>(size), 'x'));
    sandbox_.write("save/" + name + ".progress.json", json);
    sandbox_.write("save/" + name + ".downloading", "");
  }
  bool exists(const std::string& name) { return platform::StatPath(sandbox_.file(name)).ok(); }

  TempDir sandbox_;
  std::string save_, outside_;
};

TEST_F(HostileSidecarTest, OnlySoundPlansOfFilesInTheFolderAreRestored) {
  const std::string s = save_ + "/";
  place("broken.bin", 300, "{\"url\": \"http://127.0.0.1:9/broken.bin\", \"chunks\": [");
  place("gap.bin", 300, sidecar(s + "gap.bin", 300, "{\"start\":0,\"end\":99,\"downloaded\":0},"
                                                      "{\"start\":200,\"end\":299,\"downloaded\":0}"));
  place("overlap.bin", 300, sidecar(s + "overlap.bin", 300, "{\"start\":0,\"end\":199,\"downloaded\":0},"
                                                              "{\"start\":100,\"end\":299,\"downloaded\":0}"));
  place("backwards.bin", 300, sidecar(s + "backwards.bin", 300, "{\"start\":0,\"end\":199,\"downloaded\":0},"
                                                                  "{\"start\":299,\"end\":200,\"downloaded\":0}"));
  place("huge.bin", 300, sidecar(s + "huge.bin", 300, "{\"start\":0,\"end\":149,\"downloaded\":9223372036854775807},"
                                                        "{\"start\":150,\"end\":299,\"downloaded\":-9223372036854775807}"));
  place("toolong.bin", 300, sidecar(s + "toolong.bin", 300, "{\"start\":0,\"end\":9223372036854775806,\"downloaded\":5}"));
  // Sidecars in the folder that speak for files elsewhere.
  place("outside.bin", 300, sidecar(outside_ + "/victim.bin", 8, "{\"start\":0,\"end\":7,\"downloaded\":0}"));
  place("dotdot.bin", 300, sidecar(s + "../outside/victim.bin", 8, "{\"start\":0,\"end\":7,\"downloaded\":0}"));
  place("ghost.bin", 300, sidecar(outside_ + "/ghost.bin", 8, "{\"start\":0,\"end\":7,\"downloaded\":0}"));
  auto outsideBefore = TreePicture(sandbox_.path(), save_);

  Engine engine;
  std::vector<TaskSnapshot> restored = engine.LoadUnfinished(save_);

  // Only huge.bin is sound once its counters are clamped to its ranges.
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].FilePath, s + "huge.bin");
  EXPECT_EQ(restored[0].Status, StatusPaused);
  EXPECT_EQ(restored[0].Downloaded, 150);
  EXPECT_EQ(restored[0].FileSize, 300);

  // Broken files and foreign sidecars stay as they are; unusable plans of
  // files in the folder are cleared, their data files kept.
  EXPECT_TRUE(exists("save/broken.bin.progress.json"));
  for (const char* name : {"gap.bin", "overlap.bin", "backwards.bin", "toolong.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(exists(std::string("save/") + name + ".progress.json"));
    EXPECT_FALSE(exists(std::string("save/") + name + ".downloading"));
    EXPECT_TRUE(exists(std::string("save/") + name));
  }
  for (const char* name : {"outside.bin", "dotdot.bin", "ghost.bin"}) {
    EXPECT_TRUE(exists(std::string("save/") + name + ".progress.json")) << name;
  }
  EXPECT_EQ(TreePicture(sandbox_.path(), save_), outsideBefore) << "outside the save folder";
}

TEST_F(HostileSidecarTest, ASymbolicLinkInPlaceOfTheDataFileIsNeverWrittenThrough) {
  // The link is served, with bytes that differ from the victim's, so a run
  // that wrote through the link would change the victim.
  testing::ScriptedServer server;
  server.Serve("/linked.bin", testing::Script::File("DOWNLOAD").Ranges());
  const std::string link = JoinPath(save_, "linked.bin");
  std::string json =
      sidecar(link, 8, "{\"start\":0,\"end\":3,\"downloaded\":0},{\"start\":4,\"end\":7,\"downloaded\":0}");
  json.replace(json.find("http://127.0.0.1:9/"), 19, server.Url("/"));
  sandbox_.write("save/linked.bin.progress.json", json);
  std::filesystem::create_symlink(FsPath(outside_ + "/victim.bin"), FsPath(link));
  auto outsideBefore = TreePicture(sandbox_.path(), save_);

  Engine engine;
  Watcher watch(engine);
  std::vector<TaskSnapshot> restored = engine.LoadUnfinished(save_);
  for (const TaskSnapshot& t : restored) {
    engine.Start(t.ID);
    TaskSnapshot rest = watch.WaitRest(t.ID);
    EXPECT_EQ(rest.Status, StatusFailed) << "a run wrote through the link";
  }
  engine.Shutdown();
  EXPECT_EQ(sandbox_.read("outside/victim.bin"), "precious");
  EXPECT_EQ(TreePicture(sandbox_.path(), save_), outsideBefore) << "outside the save folder";
}

TEST_F(HostileSidecarTest, AbsurdTimesAndClaimsBeyondTheDataFileAreClampedOnResume) {
  testing::ScriptedServer server;
  const std::string body = Pattern(3 * MiB);
  server.Serve("/cut.bin", testing::Script::File(body).Ranges());
  const std::string s = save_ + "/";
  // The sidecar says every byte is there, but the data file was cut to its
  // first MiB while the program was closed; and its active time is absurd.
  std::string cut = Format(
      "{\"version\":1,\"url\":\"%s\",\"file_name\":\"cut.bin\",\"file_path\":\"%scut.bin\",\"file_size\":%d,"
      "\"supports_range\":true,\"threads\":2,\"chunks\":[{\"start\":0,\"end\":%d,\"downloaded\":%d}],"
      "\"total_downloaded\":%d,\"elapsed_seconds\":9223372036854775807,\"updated_at\":\"2026-12-15T11:22:44Z\"}",
      server.Url("/cut.bin"), s, 3 * MiB, 3 * MiB - 1, 3 * MiB, 3 * MiB);
  sandbox_.write("save/cut.bin", body.substr(0, MiB));
  sandbox_.write("save/cut.bin.progress.json", cut);

  Engine engine(testing::QuickRetries());
  Watcher watch(engine);
  std::vector<TaskSnapshot> restored = engine.LoadUnfinished(save_);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_GT(restored[0].Duration, 0) << "the active time overflowed";
  engine.Start(restored[0].ID);
  TaskSnapshot done = watch.WaitRest(restored[0].ID);
  ASSERT_EQ(done.Status, StatusCompleted) << done.Error;
  EXPECT_TRUE(sandbox_.read("save/cut.bin") == body) << "the bytes the file lost were never fetched";
  // Only what the file really held was kept.
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_EQ(server.Requests().front().Header("Range").value_or("").rfind("bytes=" + std::to_string(MiB) + "-", 0), 0u)
      << server.Requests().front().Header("Range").value_or("none");
}

}  // namespace
}  // namespace kelto::faults
