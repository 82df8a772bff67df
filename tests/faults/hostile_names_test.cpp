// File names chosen by a hostile server: whatever Content-Disposition says,
// the download lands as one plain file inside the save folder, never on top
// of an existing file, sidecar or marker, and nothing outside is touched.

#include <gtest/gtest.h>

#include "base/path.h"
#include "base/utf8.h"
#include "downloader/engine/engine.h"
#include "fault_support.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kelto::faults {
namespace {

using testing::Script;
using testing::ScriptedServer;
using testing::TempDir;

struct NameCase {
  std::string disposition;
  std::string expected;  // the file's name in the save folder; empty: only checked to be harmless
};

class HostileNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    save_ = sandbox_.file("save");
    sandbox_.write("outside/keep.txt", "not yours");
    sandbox_.write("etc/passwd", "root:x:0:0");
  }

  // Downloads `link` whose answer names the file `disposition`; returns the
  // finished task's file path.
  std::string download(const std::string& path, const std::string& disposition, const std::string& body) {
    server_.Serve(path, Script::File(body).Ranges().Header("Content-Disposition", disposition));
    Result<TaskSnapshot> added = engine_.AddTask(server_.Url(path), save_, 4);
    EXPECT_TRUE(added.ok());
    if (!added.ok()) return "";
    engine_.Start(added->ID);
    TaskSnapshot done = watch_.WaitRest(added->ID);
    EXPECT_EQ(done.Status, StatusCompleted) << done.Error;
    return done.FilePath;
  }

  void expectHarmless(const std::string& filePath, const std::string& body) {
    EXPECT_EQ(DirName(filePath), save_) << filePath;
    std::string name = BaseName(filePath);
    EXPECT_NE(name, "");
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_EQ(name.find('/'), std::string::npos);
    for (char c : name) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "a control character in the name";
    Result<std::string> data = platform::ReadFile(filePath);
    ASSERT_TRUE(data.ok()) << filePath;
    EXPECT_TRUE(*data == body);
  }

  TempDir sandbox_;
  std::string save_;
  ScriptedServer server_;
  Engine engine_;
  Watcher watch_{engine_};
};

TEST_F(HostileNameTest, NamesFromTheServerStayOnePlainFileInTheSaveFolder) {
  const std::string longName = std::string(10000, 'a') + ".bin";
  const std::vector<NameCase> cases = {
      {"attachment; filename=\"../../outside/keep.txt\"", "_.._outside_keep.txt"},
      {"attachment; filename=\"/etc/passwd\"", "_etc_passwd"},
      {"attachment; filename*=UTF-8''..%2F..%2Foutside%2Fkeep.txt", "_.._outside_keep.txt (1)"},
      {"attachment; filename=\"..\\\\..\\\\win.ini\"", ""},
      {"attachment; filename=\"a\x01" "b\x1f" "c.txt\"", ""},
      {"attachment; filename=\"" + longName + "\"", std::string(176, 'a') + ".bin"},
      {"attachment; filename=\"\xff\xfe\xc3(.bin\"", ""},
      {"attachment; filename*=UTF-8''%C3%28%FF.bin", ""},
      {"attachment; filename=\"..\"", ""},
      {"attachment; filename=\"   ...   \"", ""},
  };
  int n = 0;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.disposition.substr(0, 80));
    std::string body = Pattern(100000 + n, n);
    std::string path = download("/n" + std::to_string(n++), c.disposition, body);
    expectHarmless(path, body);
    if (!c.expected.empty() && c.expected.ends_with(" (1)")) {
      // The same cleaned name as an earlier case: a numbered variant.
      std::string stem = c.expected.substr(0, c.expected.size() - 4);
      size_t dot = stem.rfind('.');
      EXPECT_EQ(BaseName(path), stem.substr(0, dot) + " (1)" + stem.substr(dot));
    } else if (!c.expected.empty()) {
      EXPECT_EQ(BaseName(path), c.expected);
    }
  }
  EXPECT_EQ(sandbox_.read("outside/keep.txt"), "not yours");
  EXPECT_EQ(sandbox_.read("etc/passwd"), "root:x:0:0");
}

TEST_F(HostileNameTest, NamesThatCollideWithAFileSidecarOrMarkerGetANumberedVariant) {
  // Something already lies at each name: a finished file, a marker alone, and
  // a name that is itself another download's sidecar.
  sandbox_.write("save/taken.bin", "keep me");
  sandbox_.write("save/marker.bin.downloading", "");
  sandbox_.write("save/other.bin.progress.json", "{}");
  auto before = TreePicture(save_);
  // A stale sidecar of another link, with no data file, is cleared away and
  // its name used.
  sandbox_.write("save/sidecar.bin.progress.json", "{\"url\":\"http://elsewhere/\",\"chunks\":[]}");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"taken.bin", "taken (1).bin"},
      {"marker.bin", "marker (1).bin"},
      {"other.bin.progress.json", "other.bin.progress (1).json"},
      {"sidecar.bin", "sidecar.bin"},
  };
  int n = 0;
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    std::string body = Pattern(50000, 100 + n);
    std::string path = download("/c" + std::to_string(n++), "attachment; filename=\"" + name + "\"", body);
    expectHarmless(path, body);
    EXPECT_EQ(BaseName(path), expected);
  }
  // What was there before is untouched.
  auto after = TreePicture(save_);
  for (const auto& [path, content] : before) EXPECT_EQ(after[path], content) << path;
}

}  // namespace
}  // namespace kelto::faults
