/*
 * Checks how a partly downloaded file is compared with a server's copy by sampling the bytes
 * already held. The first test covers the choice of sample blocks from a range plan alone. The
 * fixture then sets a local file, its plan and a scripted server side by side, and its tests
 * register a script on a path before running the comparison against that path. They look at the
 * verdict and also at the requests the server recorded, since asking too much counts as an error
 * too.
 */
#include "downloader/run/content_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"

namespace kelto {
namespace {

using testing::RecordedRequest;
using testing::Script;
using testing::ScriptedServer;

constexpr int64_t kSize = 1 << 20;

// `end` is inclusive and `downloaded` counts from `start`, so range(0, kSize - 1, 10) holds bytes
// 0 to 9.
std::shared_ptr<chunk> range(int64_t start, int64_t end, int64_t downloaded) {
  return std::make_shared<chunk>(start, end, downloaded);
}

TEST(HeldBlocksTest, SpreadsOverTheHeldBytesAndStaysInsideThem) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<chunk>> ranges;
    // Each span is {offset in the file, length}.
    std::vector<ByteSpan> want;
  };
  // Offsets are spread over the held bytes, then mapped into the file. In the gaps case 500000
  // bytes are held, so a block is a sixteenth, 31250, and the step is (500000 - 31250) / 3 =
  // 156250. The third block sits at held offset 312500, which is 12500 past the first range's
  // 300000, hence 512500.
  const Case cases[] = {
      {"nothing held", {range(0, kSize - 1, 0)}, {}},
      {"one whole range: first at 0, last at the end",
       {range(0, kSize - 1, kSize)},
       {{0, 65536}, {327680, 65536}, {655360, 65536}, {kSize - 65536, 65536}}},
      {"small parts: blocks of the 16 KiB minimum",
       {range(0, 99999, 100000)},
       {{0, 16384}, {27872, 16384}, {55744, 16384}, {83616, 16384}}},
      {"less than a block: the held bytes once", {range(0, kSize - 1, 10)}, {{0, 10}}},
      {"gaps: each block inside one range's held part",
       {range(0, 499999, 300000), range(500000, kSize - 1, 200000)},
       {{0, 31250}, {156250, 31250}, {512500, 31250}, {668750, 31250}}},
  };
  for (const Case& c : cases) {
    RangePlan plan(c.ranges);
    EXPECT_EQ(heldBlocks(plan), c.want) << c.name;
  }
}

class ContentCheckTest : public ::testing::Test {
 protected:
  ContentCheckTest() : content_(testing::PatternBytes(kSize)) {
    // The data file holds the first half; the rest is zeros, unlike the
    // server's copy, so a block outside the held part would differ.
    std::string local = content_.substr(0, kSize / 2) + std::string(kSize / 2, '\0');
    path_ = dir_.write("data.bin", local);
    plan_ = std::make_shared<RangePlan>(std::vector<std::shared_ptr<chunk>>{range(0, kSize - 1, kSize / 2)});
  }

  // Reads `plan_` at the time of the call, so a test may replace the plan first. Each call gets
  // its own ten-second limit.
  ContentCheck check(const std::string& path) {
    return compareHeldBytes(client_, server_.Url(path), path_, *plan_, kSize, CancelToken::WithTimeout(std::chrono::seconds(10)));
  }

  testing::TempDir dir_;
  ScriptedServer server_;
  HttpClient client_;
  std::string content_;
  std::string path_;
  std::shared_ptr<RangePlan> plan_;
};

TEST_F(ContentCheckTest, AnswersByTheBytes) {
  // With 524288 bytes held, blocks are 32768 long and the last starts at 491520, ending exactly on
  // the changed byte. Only the fourth request can find it.
  std::string oneByteOff = content_;
  oneByteOff[kSize / 2 - 1] ^= 1;  // the last byte held: inside the last block
  struct Case {
    const char* name;
    Script script;
    Sameness want;
    size_t requests;  // at most this many; the check stops at a difference
  };
  const Case cases[] = {
      {"same bytes, other validators", Script::File(content_).Ranges().ETag("\"node-b\"").LastModified("Mon, 01 Jan 2024 00:00:00 GMT"),
       Sameness::Same, 4},
      {"one byte differs in a held block", Script::File(oneByteOff).Ranges().ETag("\"node-b\""), Sameness::Different, 4},
      {"another file", Script::File(testing::PatternBytes(kSize, 99)).Ranges(), Sameness::Different, 1},
      {"another size", Script::File(content_ + "x").Ranges(), Sameness::Different, 1},
      {"ranges ignored", Script::File(content_).Ranges().IgnoreRange(), Sameness::Unknown, 1},
      {"link expired", Script::Status(403), Sameness::Unknown, 1},
  };
  for (const Case& c : cases) {
    // The case's index makes its path, so every script has a path of its own.
    std::string path = std::string("/") + std::to_string(&c - cases);
    server_.Serve(path, c.script);
    // The server's record runs on across cases; this marks where the current one begins.
    size_t before = server_.RequestCount();
    ContentCheck got = check(path);
    EXPECT_EQ(got.verdict, c.want) << c.name << ": " << (got.why ? got.why->message() : "");
    // A reason comes with both Different and Unknown, never with Same.
    EXPECT_EQ(got.why.has_value(), c.want != Sameness::Same) << c.name;
    EXPECT_LE(server_.RequestCount() - before, c.requests) << c.name;
    std::vector<RecordedRequest> requests = server_.Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      // An If-Range with an outdated validator would bring the whole file instead of the block
      // asked for.
      EXPECT_EQ(requests[i].HeaderCount("If-Range"), 0u) << c.name;
      EXPECT_LT(requests[i].AskedFrom(), kSize / 2) << c.name;
    }
  }
}

TEST_F(ContentCheckTest, NamesTheValidatorsOfTheComparedBytes) {
  server_.Serve("/f", Script::File(content_).Ranges().ETag("\"node-b\""));
  ContentCheck got = check("/f");
  ASSERT_EQ(got.verdict, Sameness::Same);
  // Four answers with equal validators leave a single entry.
  ASSERT_EQ(got.seen.size(), 1u);
  EXPECT_EQ(got.seen[0].etag, "\"node-b\"");
  EXPECT_EQ(got.seen[0].size, kSize);
  EXPECT_EQ(server_.RequestCount(), 4u);
}

// With no bytes to compare the verdict must be Unknown, not Same.
TEST_F(ContentCheckTest, NothingHeldAsksNothing) {
  server_.Serve("/f", Script::File(content_).Ranges());
  plan_ = std::make_shared<RangePlan>(std::vector<std::shared_ptr<chunk>>{range(0, kSize - 1, 0)});
  EXPECT_EQ(check("/f").verdict, Sameness::Unknown);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace kelto
