#pragma once

// The command line of kelto-get:
//   kelto-get [-c CONNECTIONS] [-d FOLDER] [-o NAME] [--cacert FILE] [--checksum ALGO=HEX] [-i FILE]
//             [--limit-rate RATE] [--header "NAME: VALUE"]... [--referer URL] [-U TEXT]
//             [--load-cookies FILE] [--update-link FILE] [--retry-max-time SECONDS] [-v] URL...

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "downloader/plan/retry_options.h"
#include "net/expected_digest.h"

namespace kelto {

struct CliArgs {
  int connections = 16;
  std::string folder = ".";
  std::string caFile;  // one more CA to trust, as curl's --cacert
  std::vector<std::string> urls;
  std::vector<std::string> inputFiles;  // -i: files of links, "-" for standard input
  int64_t limitRate = 0;  // bytes per second for all downloads together; 0: none
  // --checksum: the digest the one download must have, whatever the server
  // advertises (the last one given counts).
  std::optional<ExpectedDigest> checksum;
  // -o: the one download's file name (a name, not a path); empty: the server's.
  std::string outputName;
  // --referer, -U and --header, in the order they apply (a later field of
  // the same name wins): Referer, User-Agent, then the --header fields.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string cookieFile;  // --load-cookies: a Netscape cookies.txt
  // --update-link: the data file of an unfinished download that the one link
  // continues, once it shows the same file.
  std::string updateLink;
  // --retry-max-time: how long a download that lost its server waits for it
  // before it fails, in seconds (0: not at all); the engine's default when
  // not given.
  std::optional<int64_t> retryMaxTime;
  bool help = false;
  bool verbose = false;  // how each download went, at the end
  bool version = false;
  // --test-retry=BASE_MS,MAX_MS,STALL_MS: the back-off and stall time in
  // milliseconds, shortened so that test campaigns can run many faulty
  // downloads quickly. Not in the help: it is not meant for users.
  std::optional<RetryOptions> testRetry;
};

extern const char kCliUsage[];

// A --checksum value, "md5=HEX", "sha-256=HEX" or "sha-512=HEX" (names and
// digits in any letter case), as a digest the user gives; a Chinese message
// naming what is wrong otherwise.
Result<ExpectedDigest> ParseChecksum(std::string_view value);

// Reads argv[1..]. Options may come in any order before, between or after the
// links; "--" ends the options. Fails on an unknown option, a missing or bad
// value, or no link and no file of links (unless -h or --version was given).
Result<CliArgs> ParseCliArgs(const std::vector<std::string>& args);

// A rate as wget and curl take it: bytes per second, a decimal number with an
// optional suffix k, M or G (either case) for 1024, 1024² or 1024³, e.g.
// "500k", "2M", "1.5M"; rounded to whole bytes, at least 1 unless 0.
Result<int64_t> ParseRate(std::string_view text);

// The links of a file given with -i: one a line; blank lines and lines that
// start with "#" are skipped, blanks around a link dropped (CR LF line ends
// and a UTF-8 byte order mark too).
std::vector<std::string> ParseLinkList(std::string_view text);

}  // namespace kelto
