/*
 * Runs probeHTTP against a scripted server to pin down how it learns a file's size, range support,
 * name and digest. The probe starts with a HEAD; when that answer lacks a length or range support,
 * or fails, a GET for one byte follows and its answer is merged into what the HEAD gave. Tests
 * read the server's request log to see which of the two were sent. Where HEAD and GET must be
 * answered differently, the HEAD is stalled while a helper thread swaps the script for the path.
 */
#include "downloader/run/probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "platform/user_agent.h"
#include "support/scripted_server.h"

namespace kelto {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::Script;
using testing::ScriptedServer;

std::vector<std::string> methodsOf(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> methods;
  for (const RecordedRequest& r : requests) methods.push_back(r.method);
  return methods;
}

// The word has to be complete, in whatever case and place: "none, BYTES" counts, "byte" does not.
TEST(HeaderHasBytesTest, LooksForBytesAnywhereIgnoringCase) {
  EXPECT_TRUE(headerHasBytes("bytes"));
  EXPECT_TRUE(headerHasBytes("Bytes"));
  EXPECT_TRUE(headerHasBytes("none, BYTES"));
  EXPECT_FALSE(headerHasBytes("none"));
  EXPECT_FALSE(headerHasBytes(""));
  EXPECT_FALSE(headerHasBytes("byte"));
}

TEST(SetCommonHeadersTest, ReplacesEarlierValues) {
  HttpRequest request;
  request.headers.Add("Accept", "text/html");
  request.headers.Add("User-Agent", "other");
  setCommonHeaders(request);
  EXPECT_EQ(request.headers.Values("Accept"), std::vector<std::string>{"*/*"});
  EXPECT_EQ(request.headers.Values("User-Agent"), std::vector<std::string>{platform::UserAgent()});
  EXPECT_EQ(request.headers.Values("Accept-Encoding"), std::vector<std::string>{"identity"});
}

class ProbeTest : public ::testing::Test {
 protected:
  Result<probeResult> probe(const std::string& path, const CancelToken& token = CancelToken()) {
    return probeHTTP(token, client_, server_.Url(path));
  }

  // Lets `path` answer its first request from its current script and every
  // later one from `next`. The current script must stall before its head, so
  // that the swap is done before the first answer goes out; the pause gives
  // the server time to look the first script up after recording the request.
  std::jthread swapAfterFirstRequest(const std::string& path, Script next, bool release) {
    // The returned thread joins when the caller's jthread goes out of scope, so it is done with
    // server_ before the fixture is torn down.
    return std::jthread([this, path, next, release] {
      if (!server_.WaitForRequests(1)) return;
      std::this_thread::sleep_for(100ms);
      server_.Serve(path, next);
      // Comes after Serve: a released HEAD can be followed by the GET at once, and that GET must
      // already meet `next`.
      if (release) server_.ReleaseStalls();
    });
  }

  // Members are destroyed in reverse order, so the client goes before the server it talks to.
  ScriptedServer server_;
  HttpClient client_;
};

const std::string kBody(1000, 'x');

// A one-byte partial answer, to any request, that does not tell the total.
Script unknownTotal() {
  Script script = Script::File("x").Header("Content-Range", "bytes 0-0/*");
  script.status = 206;
  return script;
}

TEST_F(ProbeTest, DecisionTable) {
  struct Case {
    const char* name;
    Script script;
    bool supportsRange;
    int64_t size;
    std::vector<std::string> methods;
  };
  // A HEAD with both a length and Accept-Ranges: bytes ends the probe. Otherwise the GET decides
  // on ranges: 206 means yes, 200 or 416 no. The total of a 206 gives the size, so the chunked
  // HEAD without a length still ends at 1000. With no total there, the HEAD's length stays, and if
  // the HEAD was refused too the size is -1, meaning unknown.
  const std::vector<Case> cases = {
      {"HeadWithLengthAndRangesIsEnough",
       Script::File(kBody).Header("Accept-Ranges", "bytes").Ranges(), true, 1000, {"HEAD"}},
      {"CapitalisedBytesCounts",
       Script::File(kBody).Header("Accept-Ranges", "Bytes").Ranges(), true, 1000, {"HEAD"}},
      {"HeadWithoutAcceptRangesThenPartialContent",
       Script::File(kBody).Ranges(), true, 1000, {"HEAD", "GET"}},
      {"AcceptRangesNoneDoesNotCount",
       Script::File(kBody).Header("Accept-Ranges", "none"), false, 1000, {"HEAD", "GET"}},
      {"HeadRangesWithoutLengthThenPartialContentGivesTotal",
       Script::File(kBody).Header("Accept-Ranges", "bytes").Ranges().Chunked(),
       true, 1000, {"HEAD", "GET"}},
      {"HeadLengthWithoutRangesThenWholeBodyKeepsHeadLength",
       Script::File(kBody), false, 1000, {"HEAD", "GET"}},
      {"WholeBodyOverridesAnnouncedRanges",
       Script::File(kBody).Header("Accept-Ranges", "bytes").Chunked(), false, -1, {"HEAD", "GET"}},
      {"RefusedRangeKeepsHeadData",  // an empty file answers bytes=0-0 with 416
       Script::File("").Ranges(), false, 0, {"HEAD", "GET"}},
      {"UnknownTotalKeepsHeadLength",
       unknownTotal(), true, 1, {"HEAD", "GET"}},
      {"HeadRejectedThenPartialContent",
       Script::File(std::string(1048576, 'y')).Ranges().RejectHead(), true, 1048576, {"HEAD", "GET"}},
      {"HeadRejectedThenUnknownTotal",
       unknownTotal().RejectHead(),
       true, -1, {"HEAD", "GET"}},
      {"HeadRejectedThenWholeBody",
       Script::File(kBody).RejectHead(), false, 1000, {"HEAD", "GET"}},
      {"HeadRejectedThenWholeBodyOfUnknownLength",
       Script::File(kBody).RejectHead().Chunked(), false, -1, {"HEAD", "GET"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row keeps the request log to this row's probe, which the comparison of
    // methods relies on.
    ScriptedServer server;
    server.Serve("/f", c.script);
    Result<probeResult> result = probeHTTP(CancelToken(), client_, server.Url("/f"));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->SupportsRange, c.supportsRange);
    EXPECT_EQ(result->Size, c.size);
    EXPECT_EQ(methodsOf(server.Requests()), c.methods);
  }
}

TEST_F(ProbeTest, SendsExactlyTheProbeHeaders) {
  // No Accept-Ranges header is sent, so the HEAD is not enough and the headers of both requests
  // can be compared.
  server_.Serve("/f", Script::File(kBody).Ranges());
  ASSERT_TRUE(probe("/f").ok());
  std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& r : requests) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(r.HeaderCount("User-Agent"), 1u);
    EXPECT_EQ(r.Header("User-Agent"), platform::UserAgent());
    EXPECT_EQ(r.HeaderCount("Accept"), 1u);
    EXPECT_EQ(r.Header("Accept"), "*/*");
    EXPECT_EQ(r.HeaderCount("Accept-Encoding"), 1u);
    EXPECT_EQ(r.Header("Accept-Encoding"), "identity");
  }
  EXPECT_EQ(requests[0].HeaderCount("Range"), 0u);
  EXPECT_EQ(requests[1].HeaderCount("Range"), 1u);
  // Both ends are inclusive, so 0-0 asks for a single byte.
  EXPECT_EQ(requests[1].Header("Range"), "bytes=0-0");
}

// When HEAD is refused, name and digest come from the one-byte GET. Its
// Content-MD5 is the digest of the body it carries: the whole file's only when
// the server ignored the range and sent it all.
TEST_F(ProbeTest, NameAndDigestComeFromTheRangeAnswerWhenHeadIsRejected) {
  const std::string body(1048576, 'y');
  const std::string md5OfY = "QVKQdpWURg4uSFkikE80XQ==";     // the part: one "y"
  const std::string md5OfBody = "uA9fjzDt4z7hk6FM/DqcTw==";  // the whole body
  // The same digest as md5OfBody in hex, the form in which the probe reports it.
  const std::string bodyHex = "b80f5f8f30ede33ee193a14cfc3a9c4f";
  auto script = [&](const std::string& contentMd5) {
    return Script::File(body)
        .Header("Content-Disposition", "attachment; filename=\"报告:1.pdf\"")
        .Header("Content-MD5", contentMd5)
        .Ranges()
        .RejectHead();
  };
  // X-Checksum-Md5 is taken to describe the whole file, so it counts even in a 206 where
  // Content-MD5 is passed over. With IgnoreRange the GET gets the whole body and its Content-MD5
  // counts.
  const struct {
    const char* name;
    Script served;
    std::string hex, source;
  } cases[] = {
      {"206: the part's digest is not the file's", script(md5OfY), "", ""},
      {"206: a digest of the file still counts", script(md5OfY).Header("X-Checksum-Md5", bodyHex), bodyHex,
       "X-Checksum-Md5"},
      {"200: the whole body", script(md5OfBody).IgnoreRange(), bodyHex, "Content-MD5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Serve("/dl", c.served);
    Result<probeResult> result = probe("/dl");
    ASSERT_TRUE(result.ok()) << result.error().message();
    // The colon of the offered name is replaced by an underscore.
    EXPECT_EQ(result->FileName, "报告_1.pdf");
    EXPECT_EQ(result->Digest.hex, c.hex);
    EXPECT_EQ(result->Digest.source, c.source);
  }
}

// Content-Digest is the digest of an answer's own body: the file only in the
// whole answer to the GET, never in the HEAD's or a part's.
TEST_F(ProbeTest, ContentDigestCountsOnlyInAWholeAnswerToTheGet) {
  const std::string sha256 = "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:";
  server_.Serve("/whole", Script::File(kBody).Header("Content-Digest", sha256));
  Result<probeResult> whole = probe("/whole");
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  // Checked before the later probes, whose requests go into the same log.
  EXPECT_EQ(methodsOf(server_.Requests()), (std::vector<std::string>{"HEAD", "GET"}));
  EXPECT_EQ(whole->Digest.source, "Content-Digest");
  // The bytes between the colons of the header, turned from base64 into lower-case hex.
  EXPECT_EQ(whole->Digest.hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // With the HEAD refused, the digest could come only from the 206, whose body is one byte.
  server_.Serve("/part", Script::File(kBody).Header("Content-Digest", sha256).Ranges().RejectHead());
  Result<probeResult> part = probe("/part");
  ASSERT_TRUE(part.ok()) << part.error().message();
  EXPECT_TRUE(part->SupportsRange);
  EXPECT_EQ(part->Digest.hex, "");

  // Here the HEAD succeeds but tells no range support, so a 206 follows; neither answer's digest
  // may be used.
  server_.Serve("/head", Script::File(kBody).Header("Content-Digest", sha256).Ranges());
  Result<probeResult> head = probe("/head");
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ(head->Digest.hex, "");
}

TEST_F(ProbeTest, NameFromTheLinkWithoutDisposition) {
  server_.Serve("/files/report.pdf", Script::File(kBody).Header("Accept-Ranges", "bytes"));
  Result<probeResult> result = probe("/files/report.pdf?token=1");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->FileName, "report.pdf");
  EXPECT_EQ(result->Digest.hex, "");
  EXPECT_EQ(result->Digest.source, "");
}

TEST_F(ProbeTest, NameAndDigestOfTheHeadAnswerStay) {
  // The HEAD leaves out Accept-Ranges, so the GET is sent and offers a rival name and digest. Only
  // the range support is to be taken from it.
  server_.Serve("/f", Script::File(kBody)
                          .Header("Content-Disposition", "attachment; filename=head.bin")
                          .Header("Content-MD5", "1B2M2Y8AsgTpgAmY7PhCfg==")
                          .Ranges()
                          .StallBeforeHead());
  std::jthread swap = swapAfterFirstRequest("/f",
                                            Script::File(kBody)
                                                .Header("Content-Disposition", "attachment; filename=get.bin")
                                                .Header("X-Checksum-Md5", "0123456789abcdef0123456789abcdef")
                                                .Ranges(),
                                            /*release=*/true);
  Result<probeResult> result = probe("/f");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(methodsOf(server_.Requests()), (std::vector<std::string>{"HEAD", "GET"}));
  EXPECT_TRUE(result->SupportsRange);
  EXPECT_EQ(result->FileName, "head.bin");
  EXPECT_EQ(result->Digest.hex, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(result->Digest.source, "Content-MD5");
}

TEST_F(ProbeTest, FailedRangeRequestKeepsTheHeadResult) {
  server_.Serve("/f", Script::File(kBody).StallBeforeHead());
  // The HEAD has answered with a length of 1000 before the GET is cut off. The probe then succeeds
  // with what it has and reports no range support.
  std::jthread swap = swapAfterFirstRequest("/f", Script::File("").ResetConnection(), /*release=*/true);
  Result<probeResult> result = probe("/f");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_FALSE(result->SupportsRange);
  EXPECT_EQ(result->Size, 1000);
  EXPECT_EQ(result->FileName, "f");
}

TEST_F(ProbeTest, BadStatusOfBothRequestsIsReportedWithTheStatusLine) {
  struct Case {
    Script script;
    const char* message;
  };
  // The second row has a reason phrase of its own, to show that the text comes from the server's
  // status line and not from a table of codes.
  const Case cases[] = {
      {Script::Status(404), "服务器返回 404 Not Found"},
      {Script::Status(503, "Busy Right Now"), "服务器返回 503 Busy Right Now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScriptedServer server;
    server.Serve("/f", c.script);
    Result<probeResult> result = probeHTTP(CancelToken(), client_, server.Url("/f"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(methodsOf(server.Requests()), (std::vector<std::string>{"HEAD", "GET"}));
  }
}

TEST_F(ProbeTest, HeadTransportErrorIsPreferredOverTheStatusOfTheRangeAnswer) {
  HttpClientOptions options;
  // Well above the 100 ms pause of the swap, so the new script is in place before the HEAD gives
  // up and the GET goes out.
  options.responseHeaderTimeout = 1s;
  HttpClient impatient(options);
  server_.Serve("/f", Script::File(kBody).StallBeforeHead());
  // The HEAD times out; the GET that follows finds a missing file.
  std::jthread swap = swapAfterFirstRequest("/f", Script::Status(404), /*release=*/false);
  Result<probeResult> result = probeHTTP(CancelToken(), impatient, server_.Url("/f"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "等待服务器应答超时");
  ASSERT_TRUE(server_.WaitForRequests(2));
  EXPECT_EQ(server_.Requests()[1].method, "GET");
}

TEST_F(ProbeTest, HeadTransportErrorIsPreferredOverTheOneOfTheRangeRequest) {
  // HEAD and GET are both cut without an answer. Nothing was learned, so the probe fails, unlike
  // the case where the HEAD had already succeeded.
  server_.Serve("/f", Script::File("").ResetConnection());
  Result<probeResult> result = probe("/f");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "服务器未作应答就断开了连接");
}

TEST_F(ProbeTest, UnparsableLinkFailsWithoutARequest) {
  Result<probeResult> result = probeHTTP(CancelToken(), client_, "ftp://127.0.0.1/f");
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().message().empty());
}

TEST_F(ProbeTest, EndedTokenFailsWithItsError) {
  server_.Serve("/f", Script::File(kBody).Ranges());
  CancelToken token;
  token.Cancel();
  Result<probeResult> result = probe("/f", token);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "操作已取消");
}

TEST_F(ProbeTest, StalledServerEndsAtTheDeadline) {
  server_.Serve("/f", Script::File(kBody).StallBeforeHead());
  auto start = std::chrono::steady_clock::now();
  Result<probeResult> result = probe("/f", CancelToken::WithTimeout(200ms));
  ASSERT_FALSE(result.ok());
  // The token's own message, distinct from the one for the client's response header timeout.
  EXPECT_EQ(result.error().message(), "操作超时");
  // A wide bound: it only tells an ended wait from a long one, and lets a slow machine pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

}  // namespace
}  // namespace kelto
