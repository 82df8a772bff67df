/*
 * Checks how a half-finished download decides whether an answer still belongs to its file and
 * where to go on when its location fails. A scripted server plays the link, the mirrors and a
 * changed file. Answers with a known version pass at once; others are judged by size and then by
 * content, and an accepted one joins the known versions. Relocation asks the link again and keeps
 * the old location unless the new place serves the same file.
 */
#include "downloader/run/file_sources.h"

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

using testing::HeaderField;
using testing::Script;
using testing::ScriptedServer;
using Verdict = FileSources::Verdict;

constexpr int64_t kSize = 1 << 20;

class FileSourcesTest : public ::testing::Test {
 protected:
  // The first half of the file on disk is real content and the second half zeros, and the plan's
  // single range says the same with 524288 of 1048576 bytes downloaded. Both must agree, since
  // only the downloaded part can be compared with what a server sends.
  FileSourcesTest() : content_(testing::PatternBytes(kSize)) {
    path_ = dir_.write("data.bin", content_.substr(0, kSize / 2) + std::string(kSize / 2, '\0'));
    plan_ = std::make_shared<RangePlan>(
        std::vector<std::shared_ptr<chunk>>{std::make_shared<chunk>(0, kSize - 1, kSize / 2)});
  }

  // The download begins with one known version, 1 MiB under ETag "a" without a date. Tests choose
  // only the current location; the link is always /link.
  std::unique_ptr<FileSources> sources(const std::string& location) {
    return std::make_unique<FileSources>(FileSources::Setup{.client = client_,
                                                            .link = server_.Url("/link"),
                                                            .location = server_.Url(location),
                                                            .version = {kSize, "\"a\"", ""},
                                                            .dataPath = path_,
                                                            .plan = plan_});
  }

  // Runs from the construction of the fixture, which is new for each test, so a request that hangs
  // ends after 10 seconds.
  CancelToken token_ = CancelToken::WithTimeout(std::chrono::seconds(10));
  testing::TempDir dir_;
  ScriptedServer server_;
  HttpClient client_;
  std::string content_;
  std::string path_;
  std::shared_ptr<RangePlan> plan_;
};

TEST_F(FileSourcesTest, APoolNodeWithItsOwnETagIsTheFileByItsBytes) {
  // One content, served under two ETags, as by a pool whose nodes each make their own tag.
  server_.Serve("/pool", Script::File(content_).Ranges().Nodes({{{"ETag", "\"a\""}}, {{"ETag", "\"b\""}}}));
  auto s = sources("/pool");
  EXPECT_TRUE(s->isKnown({kSize, "\"a\"", ""}, false));
  EXPECT_FALSE(s->isKnown({kSize, "\"b\"", ""}, true));
  EXPECT_EQ(s->ifRangeVersion().etag, "\"a\"");

  FileSources::Judgement j = s->judge({kSize, "\"b\"", ""}, server_.Url("/pool"), token_);
  ASSERT_EQ(j.verdict, Verdict::Same) << (j.why ? j.why->message() : "");
  EXPECT_TRUE(s->isKnown({kSize, "\"b\"", ""}, false));
  // Each node honours only its own ETag: none is sent any more, and an
  // answer that names nothing proves nothing.
  EXPECT_EQ(s->ifRangeVersion().etag, "");
  EXPECT_FALSE(s->isKnown({kSize, "", ""}, false));
  EXPECT_FALSE(s->isKnown({kSize, "\"c\"", ""}, false));
}

TEST_F(FileSourcesTest, OtherBytesOrAnotherSizeAreAnotherFile) {
  server_.Serve("/changed", Script::File(testing::PatternBytes(kSize, 7)).Ranges().ETag("\"b\""));
  auto s = sources("/changed");
  EXPECT_EQ(s->judge({kSize, "\"b\"", ""}, server_.Url("/changed"), token_).verdict, Verdict::Changed);
  size_t asked = server_.RequestCount();
  EXPECT_EQ(s->judge({kSize + 1, "\"c\"", ""}, server_.Url("/changed"), token_).verdict, Verdict::Changed);
  EXPECT_EQ(server_.RequestCount(), asked);  // the size said it
  // A Changed verdict must not add the tag to the known versions, or the next answer with "b"
  // would pass unjudged.
  EXPECT_FALSE(s->isKnown({kSize, "\"b\"", ""}, false));
}

TEST_F(FileSourcesTest, AGoneLocationMovesToWhereTheLinkLeadsNow) {
  // Successive requests to the link lead to /m1 and then /m2, so the first relocation finds the
  // same file and the second another one.
  server_.Serve("/link", Script::Status(302).Nodes({{{"Location", "/m1"}}, {{"Location", "/m2"}}}));
  server_.Serve("/m0", Script::Status(403));
  server_.Serve("/m1", Script::File(content_).Ranges().Header("Accept-Ranges", "bytes").ETag("\"m1\""));
  server_.Serve("/m2", Script::File(testing::PatternBytes(kSize, 7)).Ranges().Header("Accept-Ranges", "bytes").ETag("\"m2\""));
  auto s = sources("/m0");

  // The argument is the address that failed, not the one wanted.
  FileSources::Relocation r = s->relocate(server_.Url("/m0"), token_);
  EXPECT_TRUE(r.moved);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(s->location(), server_.Url("/m1"));
  EXPECT_TRUE(s->isKnown({kSize, "\"m1\"", ""}, false));
  // A connection that failed at the old place follows without asking.
  size_t asked = server_.RequestCount();
  // The location is already /m1, which differs from the failed /m0, so the answer is known without
  // a request.
  EXPECT_TRUE(s->relocate(server_.Url("/m0"), token_).moved);
  EXPECT_EQ(server_.RequestCount(), asked);

  // Now the link leads to another file.
  r = s->relocate(server_.Url("/m1"), token_);
  // Another file at the new place is reported as a change, and the location stays, so no bytes of
  // it can be mixed in.
  EXPECT_FALSE(r.moved);
  ASSERT_TRUE(r.changed);
  EXPECT_EQ(s->location(), server_.Url("/m1"));
}

// A link that still leads to the failed address offers nothing new, but it's no sign of another
// file either, so both results stay unset.
TEST_F(FileSourcesTest, ALinkThatLeadsToTheSameGonePlaceMovesNothing) {
  server_.Serve("/link", Script::Redirect("/m0"));
  server_.Serve("/m0", Script::Status(403));
  auto s = sources("/m0");
  FileSources::Relocation r = s->relocate(server_.Url("/m0"), token_);
  EXPECT_FALSE(r.moved);
  EXPECT_FALSE(r.changed);
}

}  // namespace
}  // namespace kelto
