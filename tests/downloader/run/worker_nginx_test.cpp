// The probe and a set of connection workers against a real server: nginx on
// loopback, over HTTP and HTTPS.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "downloader/plan/chunk.h"
#include "downloader/plan/limiter.h"
#include "downloader/run/digest.h"
#include "downloader/run/probe.h"
#include "downloader/run/transfer_run.h"
#include "net/http_client.h"
#include "platform/data_file.h"
#include "support/nginx_fixture.h"
#include "support/temp_dir.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;
using testing::NginxServer;
using testing::TempDir;

constexpr int64_t kBigSize = 100 * 1024 * 1024;

class WorkerNginxTest : public ::testing::Test {
 protected:
  // One random 100 MiB source and one server for the whole suite.
  static void SetUpTestSuite() {
    // Leaves both pointers null; SetUp then skips each test before it could use them.
    if (NginxServer::BinaryPath().empty()) return;
    root_ = new TempDir();
    std::ofstream out(root_->file("big.bin"), std::ios::binary);
    // A fixed seed gives the same source in each run, so a failure can be repeated.
    std::mt19937_64 random(20240613);
    std::vector<uint64_t> block(1 << 16);
    // 65536 values of 8 bytes make 512 KiB, and 200 such blocks make exactly 100 MiB. A block size
    // that does not divide kBigSize would overshoot it and break the size checks.
    const auto blockBytes = static_cast<std::streamsize>(sizeof(uint64_t) * block.size());
    for (int64_t written = 0; written < kBigSize; written += blockBytes) {
      for (uint64_t& v : block) v = random();
      out.write(reinterpret_cast<const char*>(block.data()), blockBytes);
    }
    // Flushes the stream, so the file is whole before nginx can serve it or a test hashes it.
    out.close();
    root_->write("small.txt", "hello from nginx\n");
    nginx_ = new NginxServer(root_->path());
  }

  static void TearDownTestSuite() {
    // The server goes before the folder it serves. After a skipped set-up both are null, and
    // delete does nothing.
    delete nginx_;
    nginx_ = nullptr;
    delete root_;
    root_ = nullptr;
  }

  void SetUp() override {
    // Has to come first: without nginx the next line would follow a null pointer.
    KELTO_SKIP_WITHOUT_NGINX();
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();
  }

  // Probes `url` and fetches it over 16 connections into a new file; returns
  // the file's path.
  std::string downloadInRanges(HttpClient& client, const std::string& url) {
    CancelToken token;
    Result<probeResult> probed = probeHTTP(token, client, url);
    EXPECT_TRUE(probed.ok()) << probed.error().message();
    if (!probed.ok()) return "";
    EXPECT_TRUE(probed->SupportsRange);
    EXPECT_EQ(probed->Size, kBigSize);
    EXPECT_EQ(probed->FileName, "big.bin");

    const std::string path = dir_.file("big.bin");
    auto opened = platform::DataFile::Open(path, platform::DataFile::Mode::Keep);
    EXPECT_TRUE(opened.ok()) << opened.error().message();
    if (!opened.ok()) return "";
    std::shared_ptr<platform::DataFile> file = opened.value();
    // Gives the file its full length before the workers start, as they fill it from many offsets
    // at once.
    EXPECT_TRUE(file->SetLength(probed->Size).ok());

    // More slots than the 16 connections ask for, so the limiter does not hold the run back.
    ConnLimiter conns(64);
    auto plan = std::make_shared<RangePlan>(buildChunks(probed->Size));
    TransferSetup setup{.client = client,
                        .url = url,
                        .file = file,
                        .plan = plan,
                        .supportsRange = true,
                        .fileSize = probed->Size,
                        .connections = 16,
                        .perConnLimit = 0,
                        .conns = conns,
                        .retry = {},
                        .onStats = nullptr};
    TransferOutcome end = runTransfer(setup, token);
    EXPECT_EQ(end.kind, TransferOutcome::Kind::Ended) << (end.error ? end.error->message() : "");
    // The workers must have handed back their slots by the time the run returns.
    EXPECT_EQ(conns.InUse(), 0);
    EXPECT_EQ(plan->Downloaded(), kBigSize);
    // The file was taken in pieces, not in one request per connection.
    EXPECT_GT(plan->Count(), 16u);
    // The callers hash the file by its path, so it is flushed and closed before the path is
    // returned.
    EXPECT_TRUE(file->Sync().ok());
    EXPECT_TRUE(file->Close().ok());
    return path;
  }

  std::string sourceMD5() {
    Result<std::string> md5 = fileMD5(root_->file("big.bin"));
    EXPECT_TRUE(md5.ok());
    return md5.ok() ? md5.value() : "";
  }

  static TempDir* root_;
  static NginxServer* nginx_;
  // One folder per test, unlike the shared statics, so the HTTP and HTTPS downloads of big.bin do
  // not meet.
  TempDir dir_;
};

TempDir* WorkerNginxTest::root_ = nullptr;
NginxServer* WorkerNginxTest::nginx_ = nullptr;

TEST_F(WorkerNginxTest, ProbeOfAStaticFileMakesOneRequest) {
  // The log is shared by the suite, so only the lines added from here on count.
  size_t before = nginx_->AccessLogLines();
  {
    // Lives in its own block so that its connections are closed before the wait for nginx to go
    // idle.
    HttpClient client;
    Result<probeResult> probed = probeHTTP(CancelToken(), client, nginx_->HttpUrl("/small.txt"));
    ASSERT_TRUE(probed.ok()) << probed.error().message();
    EXPECT_TRUE(probed->SupportsRange);
    // "hello from nginx" is 16 bytes, plus the line break.
    EXPECT_EQ(probed->Size, 17);
    EXPECT_EQ(probed->FileName, "small.txt");
  }
  // The client has closed its connections: once nginx has closed them too,
  // every request of the probe is in the log.
  ASSERT_TRUE(nginx_->WaitIdle());
  // Kept in a named variable because the string_views in `lines` point into it.
  const std::string log = nginx_->AccessLog();
  std::vector<std::string_view> lines = Split(log, '\n');
  ASSERT_EQ(lines.size(), before + 2) << log;  // one line, and the empty rest after its line break
  EXPECT_NE(lines[lines.size() - 2].find("\"HEAD /small.txt "), std::string_view::npos) << lines[lines.size() - 2];
}

TEST_F(WorkerNginxTest, SixteenRangesOverHttpGiveTheSourceBytes) {
  HttpClient client;
  std::string path = downloadInRanges(client, nginx_->HttpUrl("/big.bin"));
  ASSERT_FALSE(path.empty());
  Result<std::string> md5 = fileMD5(path);
  ASSERT_TRUE(md5.ok()) << md5.error().message();
  EXPECT_EQ(md5.value(), sourceMD5());
}

TEST_F(WorkerNginxTest, SixteenRangesOverHttpsGiveTheSourceBytes) {
  HttpClientOptions options;
  // Adds the fixture's CA, so the client can verify the server's certificate.
  options.extraCaFile = nginx_->caFile();
  HttpClient client(options);
  std::string path = downloadInRanges(client, nginx_->HttpsUrl("/big.bin"));
  ASSERT_FALSE(path.empty());
  Result<std::string> md5 = fileMD5(path);
  ASSERT_TRUE(md5.ok()) << md5.error().message();
  EXPECT_EQ(md5.value(), sourceMD5());
}

}  // namespace
}  // namespace kelto
