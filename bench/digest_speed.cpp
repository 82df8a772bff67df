// Hashes a file the way the download's verification does (FileHasher, the
// code behind fileDigest) and prints "<seconds> <digest>", for bench/run.sh to
// compare with md5sum and sha256sum on the same file.
//
// Usage: digest_speed [md5|sha-256|sha-512] FILE   (default md5)

#include <chrono>
#include <cstdio>
#include <optional>

#include "downloader/run/digest.h"

int main(int argc, char** argv) {
  std::optional<kelto::DigestAlgorithm> algorithm = kelto::DigestAlgorithm::MD5;
  if (argc == 3) algorithm = kelto::ParseDigestAlgorithm(argv[1]);
  if ((argc != 2 && argc != 3) || !algorithm) {
    std::fprintf(stderr, "usage: digest_speed [md5|sha-256|sha-512] FILE\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  kelto::Result<std::string> digest = kelto::fileDigest(argv[argc - 1], *algorithm);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!digest.ok()) {
    std::fprintf(stderr, "%s\n", digest.error().message().c_str());
    return 1;
  }
  std::printf("%.3f %s\n", took.count(), digest->c_str());
  return 0;
}
