// kelto-get end to end: the real program against nginx on loopback.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "base/strings.h"
#include "base/version.h"
#include "downloader/run/digest.h"
#include "downloader/sidecar/progress.h"
#include "support/child_process.h"
#include "support/nginx_fixture.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::NginxServer;
using testing::TempDir;

// Large enough that a throttled download can be stopped well before its end.
constexpr int64_t kBigSize = 256 * 1024 * 1024;
// Two files of this size make up the 384 KiB of the rate limit test.
constexpr size_t kLimitedSize = 192 * 1024;

// One random 256 MiB file shared by the tests of this program.
class KeltoGetTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since making and hashing the big file for each
  // test would be slow. The tests read these files and must not change them.
  static void SetUpTestSuite() {
    www_ = new TempDir();
    std::ofstream out(www_->file("big.bin"), std::ios::binary);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937_64 random(42);
    // 131072 numbers of 8 bytes make a block of 1 MiB. The loop writes 256 of them, which is
    // exactly kBigSize.
    std::vector<uint64_t> block(1 << 17);
    for (int64_t written = 0; written < kBigSize; written += block.size() * 8) {
      // Each block gets new numbers; with a repeated block, data written at the wrong offset could
      // still give the right digest.
      for (uint64_t& v : block) v = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    // Closing flushes the stream. The digest below is read from the file, so it must come after
    // this.
    out.close();
    www_->write("small.txt", "hello");
    std::string part(kLimitedSize, '\0');
    for (size_t i = 0; i < part.size(); ++i) part[i] = static_cast<char>(random());
    www_->write("limited-a.bin", part);
    // The same bytes with the halves swapped: equal in size to the first file but different in
    // content, so mixing up the two downloads shows.
    www_->write("limited-b.bin", part.substr(kLimitedSize / 2) + part.substr(0, kLimitedSize / 2));
    www_->write("other.txt", "world");
    digest_ = new std::string(*fileMD5(www_->file("big.bin")));
  }
  static void TearDownTestSuite() {
    delete www_;
    delete digest_;
  }
  // Runs before every test of the fixture, including those that talk to a ScriptedServer alone.
  void SetUp() override { KELTO_SKIP_WITHOUT_NGINX(); }

  // Puts the path of the program in front, as a child process takes it first; the tests list just
  // the arguments.
  std::vector<std::string> command(std::vector<std::string> args) {
    args.insert(args.begin(), KELTO_GET_PATH);
    return args;
  }
  // On failure the error text stands in for the digest. It matches no digest, so the comparison
  // fails and prints the reason.
  std::string md5(const std::string& path) {
    Result<std::string> d = fileMD5(path);
    return d.ok() ? *d : d.error().message();
  }
  bool exists(const std::string& path) { return std::filesystem::exists(path); }

  // Waits until the download has a sidecar and at least `bytes` in it.
  bool waitForProgress(const std::string& path, int64_t bytes, std::chrono::seconds timeout = 60s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    // A sidecar that is missing or cannot be loaded counts as not there yet and is tried again
    // after 50 ms. Only the timeout ends the wait with false, so callers must assert the result
    // before they send a signal.
    while (std::chrono::steady_clock::now() < until) {
      Result<Progress> p = LoadProgressFile(ProgressPath(path));
      if (p.ok() && p->TotalDownloaded >= bytes) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Runs `args` to its end and expects it to complete the file after fetching
  // only what the sidecar left by an earlier run did not hold.
  void expectRerunFetchesOnlyTheRest(NginxServer& nginx, const std::vector<std::string>& args) {
    // Read before the rerun, because a completed download leaves no sidecar behind.
    Result<Progress> saved = LoadProgressFile(ProgressPath(out_.file("big.bin")));
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    // The earlier run must have stopped part way. With nothing saved, or with everything, the
    // rerun would prove nothing about resuming.
    ASSERT_GT(saved->TotalDownloaded, 0);
    ASSERT_LT(saved->TotalDownloaded, kBigSize);
    std::vector<testing::HeldBytes> held;
    // Each chunk holds the bytes from Start for a length of Downloaded; these are the ranges the
    // server should not have to send again.
    for (const ChunkProgress& c : saved->Chunks) held.push_back({c.Start, c.Downloaded});
    // Requests of the earlier run may still be logged after it has gone.
    ASSERT_TRUE(nginx.WaitIdle());
    // Counted once the server is idle, so that lines from here on belong to the rerun alone.
    size_t earlierLines = nginx.AccessLogLines();

    ChildProcess again(args, out_.path());
    ASSERT_EQ(again.Wait(), 0) << again.Stderr();
    EXPECT_EQ(md5(out_.file("big.bin")), *digest_);
    // Wait again, as the last requests may be logged after the program has exited.
    ASSERT_TRUE(nginx.WaitIdle());
    // The digest proves that the file is right, but a full new download would pass that too. The
    // log shows what was really sent.
    testing::ExpectOnlyTheRestSent(nginx.BodiesSent(earlierLines), held, kBigSize);
  }

  // Static, since SetUpTestSuite runs without a fixture object. out_ belongs to the object, and
  // GoogleTest makes a new one for each test, so downloads of one test never meet those of
  // another.
  static TempDir* www_;
  static std::string* digest_;
  TempDir out_;
};

TempDir* KeltoGetTest::www_ = nullptr;
std::string* KeltoGetTest::digest_ = nullptr;

TEST_F(KeltoGetTest, FetchesOverHttpAndHttpsWithTheRightDigest) {
  NginxServer nginx(www_->path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  for (const std::string& url : {nginx.HttpUrl("/big.bin"), nginx.HttpsUrl("/big.bin")}) {
    SCOPED_TRACE(url);
    // A folder for each URL: both end in big.bin, and the second download must not find the file
    // of the first.
    TempDir out;
    ChildProcess get(command({"-c", "16", "-d", out.path(), "--cacert", nginx.caFile(), url}), out.path());
    ASSERT_EQ(get.Wait(), 0) << get.Stderr();
    EXPECT_EQ(md5(out.file("big.bin")), *digest_);
    // The sidecar and the marker exist for unfinished downloads; a completed one leaves just the
    // file.
    EXPECT_FALSE(exists(ProgressPath(out.file("big.bin"))));
    EXPECT_FALSE(exists(MarkerPath(out.file("big.bin"))));
    // Not a terminal: plain lines, ending with the completed state.
    EXPECT_NE(get.Stdout().find("已完成"), std::string::npos) << get.Stdout();
    EXPECT_EQ(get.Stdout().find('\x1b'), std::string::npos);
  }
}

TEST_F(KeltoGetTest, RerunAfterSigkillCompletesWithTheRightDigest) {
  // 16 connections of 4 MB/s each: the download takes a few seconds.
  NginxServer nginx(www_->path(), 1'000'000);
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  // The same arguments serve both runs: the rerun has to find the unfinished file by itself, with
  // no option that asks for resuming.
  std::vector<std::string> args = command({"-d", out_.path(), nginx.HttpUrl("/big.bin")});
  {
    ChildProcess get(args, out_.path());
    // 20 MB of about 268 MB: enough for something to resume, and far from the end when the signal
    // arrives.
    ASSERT_TRUE(waitForProgress(out_.file("big.bin"), 20'000'000));
    // SIGKILL cannot be caught, so the program has no chance to save anything now. The rerun
    // depends on what the sidecar already held.
    get.Signal(SIGKILL);
    // 128 + 9 = 137 shows that the signal ended the program, and that it had not finished or
    // failed before.
    ASSERT_EQ(get.Wait(), 128 + SIGKILL);
  }
  expectRerunFetchesOnlyTheRest(nginx, args);
  EXPECT_FALSE(exists(out_.file("big (1).bin"))) << "the rerun continued the same file";
}

TEST_F(KeltoGetTest, InterruptPausesAndARerunContinuesFromTheSidecar) {
  NginxServer nginx(www_->path(), 1'000'000);
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  std::vector<std::string> args = command({"-d", out_.path(), nginx.HttpUrl("/big.bin")});
  {
    ChildProcess get(args, out_.path());
    ASSERT_TRUE(waitForProgress(out_.file("big.bin"), 20'000'000));
    // Unlike SIGKILL this can be handled: the program reports the pause and exits by itself with
    // 130, which is 128 + SIGINT (2).
    get.Signal(SIGINT);
    EXPECT_EQ(get.Wait(), 130) << get.Stderr();
    EXPECT_NE(get.Stderr().find("已暂停"), std::string::npos) << get.Stderr();
  }
  expectRerunFetchesOnlyTheRest(nginx, args);
}

TEST_F(KeltoGetTest, ExitStatusTellsFailuresAndBadArguments) {
  NginxServer nginx(www_->path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();

  ChildProcess missing(command({"-d", out_.path(), nginx.HttpUrl("/missing.bin")}), out_.path());
  EXPECT_EQ(missing.Wait(), 1);
  EXPECT_NE(missing.Stderr().find("服务器返回 404 Not Found"), std::string::npos) << missing.Stderr();

  // One failed link makes the exit status 1 but does not stop the others: small.txt still has to
  // arrive.
  ChildProcess mixed(command({"-d", out_.path(), nginx.HttpUrl("/small.txt"), nginx.HttpUrl("/missing.bin")}),
                     out_.path());
  EXPECT_EQ(mixed.Wait(), 1);
  EXPECT_EQ(out_.read("small.txt"), "hello");

  // Status 2 is for commands that cannot be run as given, apart from 1 for downloads that failed.
  // The list has no link at all, a connection count out of range, a scheme that is not supported,
  // an unknown option and a bad rate.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{},
                                             {"-c", "99", "http://x/"},
                                             {"ftp://x/a"},
                                             {"--bogus", "http://x/"},
                                             {"--limit-rate", "fast", "http://x/"}}) {
    ChildProcess get(command(bad), out_.path());
    EXPECT_EQ(get.Wait(), 2) << ::testing::PrintToString(bad);
    EXPECT_NE(get.Stderr(), "");
  }
  // Help that was asked for goes to standard output with status 0, whereas usage errors write to
  // standard error.
  ChildProcess help(command({"-h"}), out_.path());
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Stdout().find("kelto-get"), std::string::npos);

  ChildProcess version(command({"--version"}), out_.path());
  EXPECT_EQ(version.Wait(), 0);
  // Compared as a whole, line end included, so any extra output fails the test.
  EXPECT_EQ(version.Stdout(), std::string("kelto-get ") + kVersion + "（Kelto 高速下载器）\n");

  ChildProcess unreadable(command({"-i", out_.file("no-such-list.txt")}), out_.path());
  EXPECT_EQ(unreadable.Wait(), 2);
  EXPECT_NE(unreadable.Stderr().find("无法读取链接文件"), std::string::npos) << unreadable.Stderr();
  // The list can be read but yields no link, which counts as giving none on the command line.
  out_.write("comments.txt", "# nothing here\n\n");
  ChildProcess empty(command({"-i", out_.file("comments.txt")}), out_.path());
  EXPECT_EQ(empty.Wait(), 2);
}

TEST_F(KeltoGetTest, LimitRateHoldsAllDownloadsTogether) {
  NginxServer nginx(www_->path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  // 384 KiB at 128 KiB/s: three seconds, where loopback needs milliseconds.
  auto started = std::chrono::steady_clock::now();
  ChildProcess get(command({"--limit-rate", "128k", "-d", out_.path(), nginx.HttpUrl("/limited-a.bin"),
                            nginx.HttpUrl("/limited-b.bin")}),
                   out_.path());
  ASSERT_EQ(get.Wait(), 0) << get.Stderr();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A limit applied to each download separately would let both finish in 192 / 128 = 1.5 seconds,
  // so 2.5 tells a shared limit from that. It stays half a second under the computed three, and
  // there is no upper bound, so a slow machine does not fail the test.
  EXPECT_GE(took, 2.5) << "faster than the limit";
  EXPECT_EQ(out_.read("limited-a.bin"), www_->read("limited-a.bin"));
  EXPECT_EQ(out_.read("limited-b.bin"), www_->read("limited-b.bin"));
}

TEST_F(KeltoGetTest, AGivenChecksumWinsOverTheServersAndABadOneIsAUsageError) {
  const std::string body = testing::PatternBytes(3 * 1024 * 1024);
  // The digests come from files on disk: write returns the path that fileDigest then reads, so
  // source.bin exists by the time the next line hashes it again.
  const std::string sha256 = fileDigest(out_.write("source.bin", body), DigestAlgorithm::SHA256).value();
  const std::string sha512 = fileDigest(out_.file("source.bin"), DigestAlgorithm::SHA512).value();
  const std::string otherSha256 = fileDigest(out_.write("other.bin", "other"), DigestAlgorithm::SHA256).value();
  const std::string otherSha512 = fileDigest(out_.file("other.bin"), DigestAlgorithm::SHA512).value();
  testing::ScriptedServer server;
  // Repr-Digest carries the raw digest bytes as Base64 between colons, not as hex digits, hence
  // the conversion.
  auto sf = [](const std::string& hex) { return ":" + testing::Base64Of(testing::BytesOfHex(hex)) + ":"; };
  // Both links serve the same good body. This one announces the digest of other content, the next
  // one the true digest.
  server.Serve("/wrong.bin", testing::Script::File(body).Ranges().Header("Repr-Digest", "sha-256=" + sf(otherSha256)));
  server.Serve("/right.bin", testing::Script::File(body).Ranges().Header("Repr-Digest", "sha-512=" + sf(sha512)));

  // The server's digest is wrong, the given one right: completes.
  TempDir first;
  // Had the server's digest been used, this download would fail, so status 0 shows that the given
  // one took its place.
  ChildProcess right(command({"-d", first.path(), "--checksum=SHA-256=" + sha256, server.Url("/wrong.bin")}),
                     first.path());
  EXPECT_EQ(right.Wait(), 0) << right.Stderr();
  EXPECT_EQ(first.read("wrong.bin"), body);

  // The server's digest is right, the given one wrong: fails with both.
  TempDir second;
  ChildProcess wrong(command({"-d", second.path(), "--checksum", "sha-512=" + otherSha512, server.Url("/right.bin")}),
                     second.path());
  EXPECT_EQ(wrong.Wait(), 1);
  // The message names the digest the user gave and the one computed from the file. The latter
  // equals sha512, so the body itself arrived intact.
  EXPECT_NE(wrong.Stderr().find("下载失败：right.bin：校验失败：SHA-512 不一致（用户指定=" + otherSha512 + "，本地=" +
                                sha512 + "）\n"),
            std::string::npos)
      << wrong.Stderr();

  out_.write("two.txt", server.Url("/right.bin") + "\n");
  // The first three fail on the value. The last two are about the number of links: one checksum
  // cannot fit two files, and links from an -i list count together with those typed, 1 + 1 = 2.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } bad[] = {
      {{"--checksum=sha1=" + std::string(40, 'a'), server.Url("/right.bin")}, "不支持的校验算法：sha1"},
      {{"--checksum=sha-256=" + sha256.substr(1), server.Url("/right.bin")}, "SHA-256 校验值应为 64 位十六进制数字"},
      {{"--checksum=md5=" + std::string(32, 'x'), server.Url("/right.bin")}, "MD5 校验值应为 32 位十六进制数字"},
      {{"--checksum=sha-256=" + sha256, server.Url("/right.bin"), server.Url("/wrong.bin")},
       "--checksum 只能用于一个下载链接（给出了 2 个）"},
      {{"--checksum=sha-256=" + sha256, server.Url("/wrong.bin"), "-i", out_.file("two.txt")},
       "--checksum 只能用于一个下载链接（给出了 2 个）"},
  };
  TempDir third;
  for (const auto& c : bad) {
    // The folder is put in front of each case so that the check at the end can show that nothing
    // was written there.
    std::vector<std::string> args = {"-d", third.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildProcess get(command(args), out_.path());
    EXPECT_EQ(get.Wait(), 2) << ::testing::PrintToString(c.args);
    EXPECT_NE(get.Stderr().find("kelto-get: " + c.message), std::string::npos) << get.Stderr();
  }
  EXPECT_TRUE(std::filesystem::is_empty(third.path())) << "a usage error downloads nothing";
}

// The session reaches every request: the probe and each range. The cookie
// stays with its host across a redirect; the other fields follow it.
TEST_F(KeltoGetTest, TheSessionGoesOnEveryRequestAndCookiesKeepToTheirHost) {
  testing::ScriptedServer server;
  const std::string body = testing::PatternBytes(3 * 1024 * 1024 + 17);
  // The same server under a second host name. Cookies and logins belong to a host name, so this is
  // enough to test a redirect to another host.
  const std::string other = "http://localhost:" + std::to_string(server.port());
  server.Serve("/f.bin", testing::Script::File(body).Ranges());
  server.Serve("/hop.bin", testing::Script::Redirect(other + "/f.bin"));
  // A line that starts with #HttpOnly_ is a cookie in this format although other lines with # are
  // comments. The localhost cookie is bound to /nowhere, so it must not go to /f.bin either.
  out_.write("cookies.txt", "# Netscape HTTP Cookie File\n"
                            "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\ts3cret\n"
                            "localhost\tFALSE\t/nowhere\tFALSE\t0\tother\tx\n");
  TempDir first;
  ChildProcess get(command({"-d", first.path(), "-c", "4", "-o", "名字.bin", "--load-cookies", out_.file("cookies.txt"),
                            "--referer", "http://127.0.0.1/page", "-U", "Browser/2", "--header", "X-Token: t1",
                            server.Url("/f.bin")}),
                   out_.path());
  ASSERT_EQ(get.Wait(), 0) << get.Stderr();
  EXPECT_EQ(first.read("名字.bin"), body) << "-o names the file";
  // The cookie's value must not show up in what the program prints.
  EXPECT_EQ(get.Stdout().find("s3cret"), std::string::npos);
  EXPECT_EQ(get.Stderr().find("s3cret"), std::string::npos);
  std::vector<testing::RecordedRequest> requests = server.Requests();
  ASSERT_GE(requests.size(), 3u) << "a probe and more than one range";
  // Checked on each recorded request, since a field set on the probe alone would leave the ranges
  // without a session.
  for (const auto& r : requests) {
    EXPECT_EQ(r.Header("Cookie"), "sid=s3cret") << r.method << " " << r.Header("Range").value_or("");
    EXPECT_EQ(r.Header("Referer"), "http://127.0.0.1/page");
    EXPECT_EQ(r.Header("User-Agent"), "Browser/2");
    EXPECT_EQ(r.Header("X-Token"), "t1");
  }

  TempDir second;
  // Remembers how many requests the first download made, so that the loop below starts with those
  // of the second.
  const size_t before = server.RequestCount();
  ChildProcess hop(command({"-d", second.path(), "--load-cookies", out_.file("cookies.txt"), "--header",
                            "X-Token: t2", "--header", "Authorization: Bearer t3", server.Url("/hop.bin")}),
                   out_.path());
  ASSERT_EQ(hop.Wait(), 0) << hop.Stderr();
  // Without -o the file is named after the place the redirect led to, f.bin, not after hop.bin.
  EXPECT_EQ(second.read("f.bin"), body);
  requests = server.Requests();
  int atLocalhost = 0;
  for (size_t i = before; i < requests.size(); ++i) {
    const auto& r = requests[i];
    // A field without ties to a host goes to both hosts, unlike the cookie and the login checked
    // below.
    EXPECT_EQ(r.Header("X-Token"), "t2") << r.target;
    // In this run /f.bin is reached through the redirect, so the path tells which host a request
    // was meant for.
    if (r.path == "/f.bin") {
      ++atLocalhost;
      EXPECT_EQ(r.HeaderCount("Cookie"), 0u) << "127.0.0.1's cookie went to localhost";
      // Ranges go straight to where the link led: a login header stays with
      // the link's host there as across the redirect.
      EXPECT_EQ(r.HeaderCount("Authorization"), 0u) << "127.0.0.1's login went to localhost";
    } else {
      EXPECT_EQ(r.Header("Cookie"), "sid=s3cret");
      EXPECT_EQ(r.Header("Authorization"), "Bearer t3");
    }
  }
  // Without a request to localhost, the checks that nothing leaked there would have passed without
  // testing anything.
  EXPECT_GT(atLocalhost, 0);

  // A cookie file that cannot be read, a name with a path, one name for two links and a header
  // without a colon all end with status 2, like other usage errors.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--load-cookies", out_.file("no-such-cookies.txt"), server.Url("/f.bin")},
           {"-o", "a/b", server.Url("/f.bin")},
           {"-o", "one", server.Url("/f.bin"), server.Url("/hop.bin")},
           {"--header", "oops", server.Url("/f.bin")}}) {
    ChildProcess refused(command(bad), out_.path());
    EXPECT_EQ(refused.Wait(), 2) << ::testing::PrintToString(bad);
    EXPECT_NE(refused.Stderr(), "");
  }
  // The second column takes TRUE or FALSE. A bad field is an error that names its line, rather
  // than a cookie silently left out.
  out_.write("broken.txt", "127.0.0.1\tMAYBE\t/\tFALSE\t0\tsid\tx\n");
  ChildProcess broken(command({"--load-cookies", out_.file("broken.txt"), server.Url("/f.bin")}), out_.path());
  EXPECT_EQ(broken.Wait(), 2);
  EXPECT_NE(broken.Stderr().find("Cookie 文件第 1 行的字段无效"), std::string::npos) << broken.Stderr();
}

TEST_F(KeltoGetTest, AnExpiredLinkContinuesFromANewOneOfTheSameFile) {
  testing::ScriptedServer server;
  const std::string body = testing::PatternBytes(4 * 1024 * 1024);
  auto file = [&](const std::string& bytes, const std::string& etag) {
    return testing::Script::File(bytes).Ranges().Header("Accept-Ranges", "bytes").ETag(etag);
  };
  // Plays a link that expires during the download: once 1 MiB has been sent, the same file under
  // the same ETag answers each GET with 403.
  server.Serve("/signed.bin", file(body, "\"a\"").ReplaceAfter(1024 * 1024, file(body, "\"a\"").RefuseGets(403)));
  // The same bytes under another ETag, as a newly issued link may have. It must be accepted, so a
  // different ETag alone does not mean a different file.
  server.Serve("/fresh.bin", file(body, "\"b\""));
  // Other bytes of the same length, so the size cannot give the mismatch away.
  server.Serve("/wrong.bin", file(testing::PatternBytes(4 * 1024 * 1024, 3), "\"c\""));
  // One connection keeps the course of the download simple, and the short back-off of 10 to 20 ms
  // keeps the retries from slowing the test.
  ChildProcess first(command({"-d", out_.path(), "-c", "1", "--test-retry=10,20,5000", server.Url("/signed.bin")}),
                     out_.path());
  ASSERT_EQ(first.Wait(), 1);
  EXPECT_NE(first.Stderr().find("链接已失效（HTTP 403）：请重新获取下载链接，再用“更新链接”继续"), std::string::npos)
      << first.Stderr();
  const std::string partial = out_.file("signed.bin");
  // Kept as text to show below that a refused link leaves the saved state exactly as it was.
  const std::string sidecar = out_.read("signed.bin.progress.json");

  // Another file: refused, nothing held changes.
  ChildProcess wrong(command({"--update-link", partial, server.Url("/wrong.bin")}), out_.path());
  EXPECT_EQ(wrong.Wait(), 1);
  EXPECT_NE(wrong.Stderr().find("新链接不是同一个文件"), std::string::npos) << wrong.Stderr();
  EXPECT_EQ(out_.read("signed.bin.progress.json"), sidecar);

  const size_t before = server.RequestCount();
  // No folder is given: the path of the unfinished file says where to continue.
  ChildProcess fresh(command({"--update-link", partial, server.Url("/fresh.bin")}), out_.path());
  ASSERT_EQ(fresh.Wait(), 0) << fresh.Stderr();
  EXPECT_EQ(out_.read("signed.bin"), body);
  EXPECT_FALSE(exists(out_.file("fresh.bin"))) << "a new file was started";
  int64_t fetched = 0;
  std::vector<testing::RecordedRequest> requests = server.Requests();
  // Adds up the body bytes of each request since the update, probes included. Less than the full
  // 4194304 means that held data was reused.
  for (size_t i = before; i < requests.size(); ++i) fetched += requests[i].bodySent;
  EXPECT_LT(fetched, static_cast<int64_t>(body.size())) << "the held bytes were fetched again";

  // The first names a file that does not exist, the second gives two new links for one file. Any
  // status but 0 will do here, together with some message.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--update-link", out_.file("nothing.bin"), server.Url("/fresh.bin")},
           {"--update-link", partial, server.Url("/fresh.bin"), server.Url("/wrong.bin")}}) {
    ChildProcess refused(command(bad), out_.path());
    EXPECT_NE(refused.Wait(), 0) << ::testing::PrintToString(bad);
    EXPECT_NE(refused.Stderr(), "");
  }
}

TEST_F(KeltoGetTest, LinksComeFromAFileOrStandardInput) {
  NginxServer nginx(www_->path());
  ASSERT_TRUE(nginx.ok()) << nginx.error();
  TempDir lists;
  // Written with CR LF ends, a comment and a blank line, so the program has to clean up the list
  // as ParseLinkList does.
  lists.write("links.txt", "# from a file\r\n" + nginx.HttpUrl("/small.txt") + "\r\n\r\n");
  lists.write("stdin.txt", nginx.HttpUrl("/big.bin") + "\n");

  ChildProcess fromFile(command({"-d", out_.path(), "-i", lists.file("links.txt")}), out_.path());
  ASSERT_EQ(fromFile.Wait(), 0) << fromFile.Stderr();
  EXPECT_EQ(out_.read("small.txt"), "hello");

  // A file of links and links on the command line together: all of them.
  TempDir both;
  ChildProcess merged(command({"-d", both.path(), nginx.HttpUrl("/other.txt"), "-i", lists.file("links.txt")}),
                      both.path());
  ASSERT_EQ(merged.Wait(), 0) << merged.Stderr();
  EXPECT_EQ(both.read("small.txt"), "hello");
  EXPECT_EQ(both.read("other.txt"), "world");

  TempDir second;
  // The shell is there to redirect standard input. Program, folder and list arrive as $0, $1 and
  // $2, in quotes so that spaces in a path do no harm. With exec the program replaces the shell,
  // so Wait gets its own exit status.
  ChildProcess fromStdin({"/bin/sh", "-c", "exec \"$0\" -d \"$1\" -i - < \"$2\"", KELTO_GET_PATH, second.path(),
                          lists.file("stdin.txt")},
                         second.path());
  ASSERT_EQ(fromStdin.Wait(), 0) << fromStdin.Stderr();
  EXPECT_EQ(md5(second.file("big.bin")), *digest_);
}

}  // namespace
}  // namespace kelto
