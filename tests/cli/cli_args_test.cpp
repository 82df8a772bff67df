#include "cli/cli_args.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(CliArgsTest, ReadsOptionsInAnyPlace) {
  Result<CliArgs> args =
      ParseCliArgs({"-c", "8", "http://a/x", "-d", "/tmp/dl", "--cacert=ca.pem", "-v", "https://b/y"});
  ASSERT_TRUE(args.ok()) << args.error().message();
  EXPECT_TRUE(args->verbose);
  EXPECT_EQ(args->connections, 8);
  EXPECT_EQ(args->folder, "/tmp/dl");
  EXPECT_EQ(args->caFile, "ca.pem");
  EXPECT_EQ(args->urls, (std::vector<std::string>{"http://a/x", "https://b/y"}));

  Result<CliArgs> defaults = ParseCliArgs({"-c16", "--", "-not-an-option"});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->connections, 16);
  EXPECT_EQ(defaults->folder, ".");
  EXPECT_FALSE(defaults->verbose);
  EXPECT_EQ(defaults->urls, (std::vector<std::string>{"-not-an-option"}));

  Result<CliArgs> help = ParseCliArgs({"-h"});
  ASSERT_TRUE(help.ok());
  EXPECT_TRUE(help->help);
}

TEST(CliArgsTest, RejectsBadArguments) {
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
  };
  for (const auto& c : cases) {
    Result<CliArgs> args = ParseCliArgs(c);
    EXPECT_FALSE(args.ok()) << ::testing::PrintToString(c);
  }
}

}  // namespace
}  // namespace kelto
