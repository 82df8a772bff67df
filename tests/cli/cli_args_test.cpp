/*
 * Checks in memory how a list of arguments becomes a CliArgs value, and how rate texts and link
 * lists are read on their own. Each case passes the arguments without the program name and gets
 * back a Result: either the parsed fields or an error whose message some tests compare word for
 * word. File names given to options are compared as plain strings. The tests share no state, so
 * they can run in any order. Tables of cases pair accepted spellings with their values and list
 * refused ones next to them.
 */
#include "cli/cli_args.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace kelto {
namespace {

TEST(CliArgsTest, ReadsOptionsInAnyPlace) {
  // Links stand between and after the options here, and both value forms occur: a separate
  // argument (-c 8) and one joined by an equals sign (--cacert=ca.pem). The links must come out in
  // the order they were typed.
  Result<CliArgs> args =
      ParseCliArgs({"-c", "8", "http://a/x", "-d", "/tmp/dl", "--cacert=ca.pem", "-v", "https://b/y"});
  // ASSERT, not EXPECT, since the lines below read through the Result and a failed one holds no
  // CliArgs.
  ASSERT_TRUE(args.ok()) << args.error().message();
  EXPECT_TRUE(args->verbose);
  EXPECT_EQ(args->connections, 8);
  EXPECT_EQ(args->folder, "/tmp/dl");
  EXPECT_EQ(args->caFile, "ca.pem");
  EXPECT_EQ(args->urls, (std::vector<std::string>{"http://a/x", "https://b/y"}));

  // A short option may carry its value without a space, so -c16 means 16. After -- nothing is an
  // option any more, so a text with a leading dash lands in urls. Parsing therefore takes a link
  // as it stands, even if it is no URL.
  Result<CliArgs> defaults = ParseCliArgs({"-c16", "--", "-not-an-option"});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->connections, 16);
  EXPECT_EQ(defaults->folder, ".");
  EXPECT_FALSE(defaults->verbose);
  EXPECT_EQ(defaults->urls, (std::vector<std::string>{"-not-an-option"}));

  // Asking for help needs no link, although an empty argument list is refused in
  // RejectsBadArguments.
  Result<CliArgs> help = ParseCliArgs({"-h"});
  ASSERT_TRUE(help.ok());
  EXPECT_TRUE(help->help);
}

TEST(CliArgsTest, VersionAndFilesOfLinks) {
  // Like -h, the version flags succeed without a link.
  for (const char* flag : {"-V", "--version"}) {
    Result<CliArgs> version = ParseCliArgs({flag});
    ASSERT_TRUE(version.ok()) << flag;
    EXPECT_TRUE(version->version);
  }
  // The three spellings -i FILE, --input-file=FILE and -iFILE add to one list in the order given.
  // The dash stays an ordinary entry in it, and the link typed directly goes to urls, not among
  // the files.
  Result<CliArgs> files = ParseCliArgs({"-i", "links.txt", "--input-file=-", "-iother.txt", "http://a/x"});
  ASSERT_TRUE(files.ok()) << files.error().message();
  EXPECT_EQ(files->inputFiles, (std::vector<std::string>{"links.txt", "-", "other.txt"}));
  EXPECT_EQ(files->urls, (std::vector<std::string>{"http://a/x"}));
  ASSERT_TRUE(ParseCliArgs({"-i", "links.txt"}).ok()) << "a file of links stands for the links";
  // A missing value and an empty one are both errors, so an entry of inputFiles is never an empty
  // name.
  EXPECT_FALSE(ParseCliArgs({"-i"}).ok());
  EXPECT_FALSE(ParseCliArgs({"-i", ""}).ok());
}

TEST(CliArgsTest, LimitRateTakesTheSuffixesOfWgetAndCurl) {
  struct Case {
    const char* text;
    int64_t bytes;  // -1: refused
  };
  // Suffixes are powers of 1024 in either case: 1.5M is 1.5 * 1048576 = 1572864, and .5k is 512. A
  // tiny rate such as 0.0001 becomes 1 instead of 0, because 0 would lift the limit altogether.
  // Signs, exponents, inner spaces, hex and longer suffixes are refused, as is 99999999999G, whose
  // byte count of about 1.07e20 does not fit in int64_t.
  const Case cases[] = {
      {"500", 500},
      {"500k", 512000},
      {"500K", 512000},
      {"2M", 2097152},
      {"2m", 2097152},
      {"1.5M", 1572864},
      {"1G", 1073741824},
      {".5k", 512},
      {"0", 0},  // no limit
      {"0.0001", 1},
      {"", -1},
      {"k", -1},
      {"-5k", -1},
      {"+5k", -1},
      {"1e3", -1},
      {"5 k", -1},
      {"5kb", -1},
      {"5T", -1},
      {"1.2.3", -1},
      {"0x10", -1},
      {"99999999999G", -1},
  };
  for (const Case& c : cases) {
    Result<int64_t> rate = ParseRate(c.text);
    // The test is for below zero, not for zero, since 0 is a valid rate in the table.
    if (c.bytes < 0) {
      EXPECT_FALSE(rate.ok()) << c.text;
    } else {
      ASSERT_TRUE(rate.ok()) << c.text;
      EXPECT_EQ(*rate, c.bytes) << c.text;
    }
  }
  // Through the full parser the option works before and after the link, with a space or an equals
  // sign.
  Result<CliArgs> spaced = ParseCliArgs({"--limit-rate", "2M", "http://a/x"});
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(spaced->limitRate, 2097152);
  Result<CliArgs> joined = ParseCliArgs({"http://a/x", "--limit-rate=500k"});
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined->limitRate, 512000);
  // Without the option the field holds 0, the same value that a typed 0 gives, so both mean no
  // limit.
  EXPECT_EQ(ParseCliArgs({"http://a/x"})->limitRate, 0);
}

// The hidden option of test campaigns: shortened back-off and stall time.
TEST(CliArgsTest, TestRetryTimingsAreReadAndCheckedButNotAdvertised) {
  // The three numbers are milliseconds in a fixed order: first back-off, longest back-off, stall
  // time.
  Result<CliArgs> args = ParseCliArgs({"--test-retry=20,400,1500", "http://a/x"});
  ASSERT_TRUE(args.ok()) << args.error().message();
  ASSERT_TRUE(args->testRetry.has_value());
  EXPECT_EQ(args->testRetry->retryBase, std::chrono::milliseconds(20));
  EXPECT_EQ(args->testRetry->retryMax, std::chrono::milliseconds(400));
  EXPECT_EQ(args->testRetry->stallTimeout, std::chrono::milliseconds(1500));
  // The option changes the timings alone; the number of allowed failures keeps the default of
  // RetryOptions.
  EXPECT_EQ(args->testRetry->maxFailures, RetryOptions().maxFailures);
  EXPECT_FALSE(ParseCliArgs({"http://a/x"})->testRetry.has_value());
  // In turn: too few numbers, too many, a first back-off of zero, a longest back-off (20) below
  // the first (400), a value that is no number, and an empty field in the middle.
  for (const char* bad : {"20,400", "20,400,1500,1", "0,400,1500", "400,20,1500", "20,400,x", "20,,1500"}) {
    EXPECT_FALSE(ParseCliArgs({std::string("--test-retry=") + bad, "http://a/x"}).ok()) << bad;
  }
  EXPECT_EQ(std::string(kCliUsage).find("test-retry"), std::string::npos);
}

TEST(CliArgsTest, LinkListSkipsBlankLinesAndComments) {
  struct Case {
    std::string text;
    std::vector<std::string> links;
  };
  // The third text starts with a UTF-8 byte order mark, ends its lines with CR LF and pads a link
  // with spaces; none of that may stay in the links. In the fourth, a # that comes first after
  // leading blanks makes the line a comment, while the one in #frag belongs to the link.
  const Case cases[] = {
      {"", {}},
      {"http://a/1\nhttp://a/2", {"http://a/1", "http://a/2"}},
      {"\xEF\xBB\xBFhttp://a/1\r\n\r\n  http://a/2  \r\n", {"http://a/1", "http://a/2"}},
      {"# mirrors\nhttp://a/1\n   # off: http://a/2\n\t\nhttp://a/3#frag\n", {"http://a/1", "http://a/3#frag"}},
  };
  // PrintToString shows line ends and the byte order mark as escapes, so a failing case can be
  // told from the others.
  for (const Case& c : cases) EXPECT_EQ(ParseLinkList(c.text), c.links) << ::testing::PrintToString(c.text);
}

TEST(CliArgsTest, ChecksumInBothFormsAndEveryAlgorithm) {
  // Upper-case digits on purpose: the parsed digest is expected in lower case, so it can be
  // compared with a computed one as text.
  const std::string md5 = "900150983CD24FB0D6963F7D28E17F72";
  const std::string sha256(64, 'a');
  const std::string sha512(128, 'F');
  // Algorithm names match in any case, as in Sha-512, and the option may be joined or separate.
  // Giving it twice is no error: in the third case SHA-512 replaces the SHA-256 value before it.
  const struct {
    std::vector<std::string> args;
    DigestAlgorithm algorithm;
    std::string hex;
  } cases[] = {
      {{"--checksum=md5=" + md5, "http://a/x"}, DigestAlgorithm::MD5, ToLowerAscii(md5)},
      {{"http://a/x", "--checksum", "SHA-256=" + sha256}, DigestAlgorithm::SHA256, sha256},
      {{"--checksum=sha-256=" + std::string(64, 'b'), "--checksum=Sha-512=" + sha512, "http://a/x"},
       DigestAlgorithm::SHA512, ToLowerAscii(sha512)},  // the last one counts
  };
  for (const auto& c : cases) {
    Result<CliArgs> args = ParseCliArgs(c.args);
    ASSERT_TRUE(args.ok()) << args.error().message();
    ASSERT_TRUE(args->checksum.has_value());
    EXPECT_EQ(args->checksum->algorithm, c.algorithm);
    EXPECT_EQ(args->checksum->hex, c.hex);
    EXPECT_TRUE(args->checksum->givenByUser());
  }
  // An absent checksum is an empty optional, not a Checksum with empty digits.
  EXPECT_FALSE(ParseCliArgs({"http://a/x"})->checksum.has_value());
}

TEST(CliArgsTest, BadChecksumsSayWhatIsWrong) {
  // The name is checked before the digits: sha256 without its hyphen is refused even with 64 good
  // digits, and an empty name leaves a gap in the message. The md5 case has the right length, 31 +
  // 1 = 32, and fails on the g alone. A value without an equals sign gets the message about the
  // form.
  const struct {
    std::string value;
    std::string message;
  } cases[] = {
      {"sha1=" + std::string(40, 'a'), "不支持的校验算法：sha1（可用 md5、sha-256、sha-512）"},
      {"sha256=" + std::string(64, 'a'), "不支持的校验算法：sha256（可用 md5、sha-256、sha-512）"},
      {"=" + std::string(32, 'a'), "不支持的校验算法：（可用 md5、sha-256、sha-512）"},
      {"sha-256=" + std::string(32, 'a'), "SHA-256 校验值应为 64 位十六进制数字：" + std::string(32, 'a')},
      {"md5=" + std::string(31, 'a') + "g", "MD5 校验值应为 32 位十六进制数字：" + std::string(31, 'a') + "g"},
      {"sha-512=", "SHA-512 校验值应为 128 位十六进制数字："},
      {std::string(64, 'a'), "校验值应写作 算法=十六进制摘要，例如 sha-256=…：" + std::string(64, 'a')},
  };
  for (const auto& c : cases) {
    Result<CliArgs> args = ParseCliArgs({"--checksum", c.value, "http://a/x"});
    ASSERT_FALSE(args.ok()) << c.value;
    EXPECT_EQ(args.error().message(), c.message);
  }
  EXPECT_FALSE(ParseCliArgs({"http://a/x", "--checksum"}).ok());
}

TEST(CliArgsTest, RetryMaxTimeIsWholeSecondsAndInTheHelp) {
  // Unset and 0 must stay apart, which is why the field is an optional. Comparing it with a number
  // below is true only if it holds a value.
  EXPECT_FALSE(ParseCliArgs({"http://a/x"})->retryMaxTime.has_value());
  EXPECT_EQ(ParseCliArgs({"--retry-max-time", "90", "http://a/x"})->retryMaxTime, 90);
  EXPECT_EQ(ParseCliArgs({"http://a/x", "--retry-max-time=0"})->retryMaxTime, 0);
  // Signs, fractions, units and an empty value are refused; 604801 is a whole number and fails for
  // its size.
  for (const char* bad : {"-1", "1.5", "10m", "", "604801"}) {
    EXPECT_FALSE(ParseCliArgs({std::string("--retry-max-time=") + bad, "http://a/x"}).ok()) << bad;
  }
  EXPECT_NE(std::string(kCliUsage).find("--retry-max-time"), std::string::npos);
}

TEST(CliArgsTest, RejectsBadArguments) {
  // Each list has one thing wrong with it, and most carry a valid link so that a missing link
  // cannot be what fails. --connections=8 is refused although -c 8 is accepted.
  const std::vector<std::vector<std::string>> cases = {
      {},                          // no link
      {"-c", "0", "http://a/x"},   // below 1
      {"-c", "65", "http://a/x"},  // above 64
      {"-c", "8x", "http://a/x"},  // not a number
      {"-c"},                      // value missing
      {"-d", "", "http://a/x"},    // empty folder
      {"--cacert"},
      {"-x", "http://a/x"},        // unknown
      {"--connections=8", "http://a/x"},
      {"--limit-rate", "fast", "http://a/x"},
      {"--limit-rate=", "http://a/x"},
      {"http://a/x", "--limit-rate"},
  };
  for (const auto& c : cases) {
    Result<CliArgs> args = ParseCliArgs(c);
    EXPECT_FALSE(args.ok()) << ::testing::PrintToString(c);
  }
}

}  // namespace
}  // namespace kelto

namespace kelto {
namespace {

TEST(CliArgsTest, SessionOptionsOfCurlWgetAndAria2) {
  Result<CliArgs> a = ParseCliArgs({"--header", "X-Token: t1", "-U", "UA/1", "--referer=http://a/page", "-oname.bin",
                                    "--header=Authorization:  Bearer x ", "--load-cookies", "c.txt", "http://a/x"});
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->outputName, "name.bin");
  EXPECT_EQ(a->cookieFile, "c.txt");
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // Referer and User-Agent come first although -U was typed after a --header; the fields from
  // --header follow in their typed order. Blanks around a value are dropped, so "  Bearer x "
  // becomes "Bearer x".
  EXPECT_EQ(a->headers, (Fields{{"Referer", "http://a/page"},
                                {"User-Agent", "UA/1"},
                                {"X-Token", "t1"},
                                {"Authorization", "Bearer x"}}));
  Result<CliArgs> longNames = ParseCliArgs({"--out", "报告 1.pdf", "--user-agent=", "http://a/x"});
  ASSERT_TRUE(longNames.ok());
  EXPECT_EQ(longNames->outputName, "报告 1.pdf");
  // An empty user agent is kept as a field with an empty value, whereas an empty referer is an
  // error below.
  EXPECT_EQ(longNames->headers, (Fields{{"User-Agent", ""}}));

  // -o takes a bare name: a slash, a backslash or .. would lead out of the chosen folder. A header
  // name may hold no space, and a line break in a value is refused because it would begin another
  // field in the request.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{"-o", "dir/name", "http://a/x"}, "-o 只接受文件名，不能含路径：dir/name"},
      {{"-o", "..", "http://a/x"}, "-o 只接受文件名，不能含路径：.."},
      {{"-o", "a\\b", "http://a/x"}, "-o 只接受文件名，不能含路径：a\\b"},
      {{"--header", "NoColon", "http://a/x"}, "--header 应写作 \"名称: 值\"：NoColon"},
      {{"--header", "Bad Name: v", "http://a/x"}, "--header 应写作 \"名称: 值\"：Bad Name: v"},
      {{"--header", "X: a\r\nEvil: 1", "http://a/x"}, "--header 应写作 \"名称: 值\"：X: a\r\nEvil: 1"},
      {{"--referer", "", "http://a/x"}, "--referer 的值无效："},
      {{"--load-cookies", "", "http://a/x"}, "Cookie 文件不能为空"},
      {{"--update-link", "", "http://a/x"}, "--update-link 需要未下载完的文件"},
      {{"http://a/x", "--header"}, "选项 --header 缺少参数"},
  };
  for (const auto& c : bad) {
    Result<CliArgs> r = ParseCliArgs(c.args);
    ASSERT_FALSE(r.ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kelto
