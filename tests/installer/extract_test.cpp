/*
 * Tests unpacking of gzip data, from GzipReader up to extractGzip and the embedded payload
 * entries. Inputs are compressed in memory with zlib, then used whole, joined or damaged at chosen
 * bytes. The failure cases separate two stages: a bad header is refused before the target file is
 * opened for writing, while damage further on is found after part of the file has been written.
 */
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>

#include "installer/gzip_reader.h"
#include "installer/install.h"
#include "installer/payload.h"
#include "support/temp_dir.h"

namespace kelto {
namespace {

// Compresses in a single deflate call. That works because deflateBound sizes the buffer for the
// whole input, so Z_FINISH must reach Z_STREAM_END at once.
std::vector<unsigned char> gzipOf(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> out(deflateBound(&z, data.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer to the bytes written, so the vector ends with the gzip trailer; the damage
  // tests count back from that end.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Random bytes compress badly, so the stream spans many reads and buffers.
std::string randomBytes(size_t size) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 gen(7);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Collects the stream through a buffer of the given size until a read returns 0, the end of the
// data. A failed read is reported and also ends the loop.
std::string readAll(GzipReader& reader, size_t bufferSize) {
  std::string out;
  std::vector<unsigned char> buf(bufferSize);
  for (;;) {
    Result<size_t> n = reader.Read(buf.data(), buf.size());
    EXPECT_TRUE(n.ok()) << n.error().message();
    if (!n.ok() || *n == 0) return out;
    out.append(reinterpret_cast<char*>(buf.data()), *n);
  }
}

TEST(ExtractTest, WritesTheDecompressedBytesAsAnExecutable) {
  testing::TempDir dir;
  // 3145745 bytes: the odd 17 leave a last piece that does not fill a power-of-two buffer.
  std::string data = randomBytes(3 * 1024 * 1024 + 17);
  std::string target = dir.file("prog");
  Result<void> done = extractGzip(gzipOf(data), target);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(dir.read("prog"), data);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0100, 0100u);

  // Over an existing, longer file: truncated, not merged.
  dir.write("prog", std::string(5 * 1024 * 1024, 'x'));
  ASSERT_TRUE(extractGzip(gzipOf("short"), target).ok());
  EXPECT_EQ(dir.read("prog"), "short");
}

// The twelve bytes pass through a three-byte buffer, so the reader has to keep its place between
// calls and go on into the second member.
TEST(ExtractTest, ConcatenatedMembersReadAsOneStream) {
  std::vector<unsigned char> gz = gzipOf("first,");
  std::vector<unsigned char> second = gzipOf("second");
  gz.insert(gz.end(), second.begin(), second.end());
  Result<GzipReader> reader = GzipReader::Open(gz);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(readAll(*reader, 3), "first,second");
}

TEST(ExtractTest, DamagedStreamsFailAndLeaveThePartlyWrittenFile) {
  std::string data = randomBytes(600 * 1024);
  std::vector<unsigned char> good = gzipOf(data);

  std::vector<unsigned char> badCrc = good;
  // A gzip trailer is eight bytes, the CRC-32 and then the length, both low byte first.
  badCrc[badCrc.size() - 8] ^= 0x01;  // first byte of the CRC-32
  std::vector<unsigned char> badLength = good;
  // Flipping the lowest bit of the length's top byte adds 16777216: the trailer claims 17391616
  // bytes where the data has 614400.
  badLength[badLength.size() - 1] ^= 0x01;  // last byte of the length
  // Loses the trailer and 92 bytes of compressed data; the next case loses the trailer alone.
  std::vector<unsigned char> cut(good.begin(), good.end() - 100);
  std::vector<unsigned char> noTrailer(good.begin(), good.end() - 8);
  std::vector<unsigned char> trailingJunk = good;
  // Eleven bytes, one more than gzip's fixed header, so they fail as another member by their
  // content and not by being too few.
  trailingJunk.insert(trailingJunk.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0, 0, 0, 0});

  const std::pair<const char*, const std::vector<unsigned char>*> cases[] = {
      {"crc", &badCrc}, {"length", &badLength}, {"cut", &cut}, {"no trailer", &noTrailer}, {"junk", &trailingJunk},
  };
  for (const auto& [name, gz] : cases) {
    testing::TempDir dir;
    Result<void> done = extractGzip(*gz, dir.file("prog"));
    ASSERT_FALSE(done.ok()) << name;
    EXPECT_EQ(done.error().message().rfind("gzip: ", 0), 0u) << done.error().message();
    EXPECT_TRUE(dir.exists("prog")) << name;
    // What was unpacked before the error stays on disk, so a caller must go by the result and not
    // by the file's presence.
    EXPECT_GT(dir.read("prog").size(), 0u) << name;
  }
}

TEST(ExtractTest, BadHeaderFailsBeforeTheTargetIsTouched) {
  std::vector<unsigned char> good = gzipOf("data");
  std::vector<unsigned char> badMagic = good;
  badMagic[1] = 0x8c;
  std::vector<unsigned char> badMethod = good;
  badMethod[2] = 7;
  // Empty input, a header cut after its two magic bytes, a wrong second magic byte, and method 7
  // where deflate is 8.
  const std::vector<unsigned char> cases[] = {{}, {0x1f, 0x8b}, badMagic, badMethod};
  for (const std::vector<unsigned char>& gz : cases) {
    testing::TempDir dir;
    std::string target = dir.write("prog", "keep me");
    EXPECT_FALSE(extractGzip(gz, target).ok());
    EXPECT_EQ(dir.read("prog"), "keep me");
  }
}

TEST(ExtractTest, UnwritableTargetIsTheSystemsError) {
  testing::TempDir dir;
  dir.write("file", "x");
  // The parent "file" is a regular file, so opening the target fails with ENOTDIR, whose text must
  // reach the caller.
  Result<void> done = extractGzip(gzipOf("data"), dir.file("file/prog"));
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().message().find("Not a directory"), std::string::npos) << done.error().message();
}

TEST(ExtractTest, PayloadHoldsExactlyTheTwoNamedEntries) {
  EXPECT_TRUE(openPayloadEntry("payload/app.exe.gz").ok());
  EXPECT_TRUE(openPayloadEntry("payload/uninstall.exe.gz").ok());
  // Near misses of the two names: lookup is exact, with no matching by folder, suffix or letter
  // case.
  for (const char* other : {"payload/app.exe", "app.exe.gz", "payload/", "", "payload/APP.exe.gz"}) {
    Result<std::span<const unsigned char>> entry = openPayloadEntry(other);
    ASSERT_FALSE(entry.ok()) << other;
    EXPECT_EQ(entry.error().message(), std::string("open ") + other + ": file does not exist");
  }
  testing::TempDir dir;
  EXPECT_FALSE(extractPayload("payload/none.gz", dir.file("x")).ok());
  // The entry is looked up before the target is created, so an unknown name leaves no empty file.
  EXPECT_FALSE(dir.exists("x"));
}

}  // namespace
}  // namespace kelto
