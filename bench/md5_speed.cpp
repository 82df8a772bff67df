// Hashes a file the way the download's verification does (FileHasher, the
// code behind fileMD5) and prints "<seconds> <digest>", for bench/run.sh to
// compare with md5sum on the same file.

#include <chrono>
#include <cstdio>

#include "downloader/digest.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: md5_speed FILE\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  kelto::Result<std::string> digest = kelto::fileMD5(argv[1]);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!digest.ok()) {
    std::fprintf(stderr, "%s\n", digest.error().message().c_str());
    return 1;
  }
  std::printf("%.3f %s\n", took.count(), digest->c_str());
  return 0;
}
