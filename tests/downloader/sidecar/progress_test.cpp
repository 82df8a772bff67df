/*
 * Checks the JSON sidecar that records a download's progress, from its exact text through saving,
 * loading and removal to the scan of a folder. Most tests start from sampleRecord, let Save stamp
 * and write it, load it back and compare the two with expectSameRecord. Others write sidecar text
 * by hand to fix what the loader accepts and refuses. The scan tests look at the disk as well as
 * at the returned records, because a scan may delete sidecars whose data is gone. TZ belongs to
 * the whole process, so tests that depend on it set it through ScopedTimeZone.
 */
#include "downloader/sidecar/progress.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/path.h"
#include "base/strings.h"
#include "support/temp_dir.h"

namespace kelto {
namespace {

using namespace std::chrono;
using kelto::testing::TempDir;

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // Copied into a string at once, since the pointer from getenv may no longer be valid after
    // setenv.
    if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; without it, local times could keep using the zone loaded
    // earlier.
    tzset();
  }
  // Runs on an early return from a failed ASSERT too, so the zone does not leak into later tests.
  ~ScopedTimeZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  // Tells a TZ that was unset from one that was set but empty; the two can select different zones.
  bool hadOld_ = false;
};

// The numbers agree with each other: two chunks of 1500 bytes make 3000, and 1000 + 250 gives the
// total of 1250. The URL holds &, < and >, which the encoder has to escape. Version and UpdatedAt
// are left for Save to fill in.
Progress sampleRecord(const std::string& filePath) {
  Progress p;
  p.URL = "http://example.com/get?a=1&b=<2>";
  p.FileName = BaseName(filePath);
  p.FilePath = filePath;
  p.FileSize = 3000;
  p.SupportsRange = true;
  p.Threads = 2;
  p.Chunks = {{0, 1499, 1000}, {1500, 2999, 250}};
  p.TotalDownloaded = 1250;
  p.ElapsedSeconds = 42;
  return p;
}

// Leaves out the digest fields, which the digest tests compare themselves. It returns void because
// ASSERT_EQ needs that, and a failed one ends this helper, not the calling test.
void expectSameRecord(const Progress& got, const Progress& want) {
  EXPECT_EQ(got.Version, want.Version);
  EXPECT_EQ(got.URL, want.URL);
  EXPECT_EQ(got.FileName, want.FileName);
  EXPECT_EQ(got.FilePath, want.FilePath);
  EXPECT_EQ(got.FileSize, want.FileSize);
  EXPECT_EQ(got.SupportsRange, want.SupportsRange);
  EXPECT_EQ(got.Threads, want.Threads);
  // Must stop here on a mismatch, or the loop could index past the end of want.Chunks.
  ASSERT_EQ(got.Chunks.size(), want.Chunks.size());
  for (size_t i = 0; i < got.Chunks.size(); ++i) {
    EXPECT_EQ(got.Chunks[i].Start, want.Chunks[i].Start) << i;
    EXPECT_EQ(got.Chunks[i].End, want.Chunks[i].End) << i;
    EXPECT_EQ(got.Chunks[i].Downloaded, want.Chunks[i].Downloaded) << i;
  }
  EXPECT_EQ(got.TotalDownloaded, want.TotalDownloaded);
  EXPECT_EQ(got.ElapsedSeconds, want.ElapsedSeconds);
  // No tolerance: the time kept in the record and the one read back from disk must be exactly
  // equal.
  EXPECT_EQ(got.UpdatedAt, want.UpdatedAt);
  EXPECT_EQ(got.ETag, want.ETag);
  EXPECT_EQ(got.LastModified, want.LastModified);
  EXPECT_EQ(got.LastModifiedStrong, want.LastModifiedStrong);
}

TEST(ProgressTest, EncodesTheExactSidecarBytes) {
  // POSIX counts offsets west of Greenwich as positive, so CST-8 is eight hours ahead of UTC.
  // 03:22:44.5 UTC therefore appears as 11:22:44.5+08:00.
  ScopedTimeZone tz("CST-8");
  Progress p = sampleRecord("/dl/r\xff\xfe.bin");
  p.Version = 1;
  p.FileName = "r\xff\xfe.bin";
  // Half a second is written as .5, without trailing zeros.
  p.UpdatedAt = sys_days(year{2026} / 12 / 15) + hours(3) + minutes(22) + seconds(44) + milliseconds(500);

  // Pins key order, two-space indentation, the escapes for &, < and >, and the missing newline at
  // the end. No validator or digest keys appear, since the record has none.
  EXPECT_EQ(encodeProgress(p),
            "{\n"
            "  \"version\": 1,\n"
            "  \"url\": \"http://example.com/get?a=1\\u0026b=\\u003c2\\u003e\",\n"
            "  \"file_name\": \"r\\ufffd\\ufffd.bin\",\n"
            "  \"file_path\": \"/dl/r\\ufffd\\ufffd.bin\",\n"
            "  \"file_size\": 3000,\n"
            "  \"supports_range\": true,\n"
            "  \"threads\": 2,\n"
            "  \"chunks\": [\n"
            "    {\n"
            "      \"start\": 0,\n"
            "      \"end\": 1499,\n"
            "      \"downloaded\": 1000\n"
            "    },\n"
            "    {\n"
            "      \"start\": 1500,\n"
            "      \"end\": 2999,\n"
            "      \"downloaded\": 250\n"
            "    }\n"
            "  ],\n"
            "  \"total_downloaded\": 1250,\n"
            "  \"elapsed_seconds\": 42,\n"
            "  \"updated_at\": \"2026-12-15T11:22:44.5+08:00\"\n"
            "}");
}

TEST(ProgressTest, EncodesEmptyChunksAndUtcTime) {
  ScopedTimeZone tz("UTC");
  Progress p;
  p.FilePath = "/dl/x";
  // An unknown size is written as -1 and not left out; a missing key loads as 0, which would mean
  // something else.
  p.FileSize = -1;
  p.Chunks.clear();
  p.UpdatedAt = sys_days(year{2026} / 1 / 2) + hours(3);
  std::string text = encodeProgress(p);
  EXPECT_NE(text.find("\n  \"file_size\": -1,\n"), std::string::npos) << text;
  // The newline before and the comma after are part of the search, so indentation and the one-line
  // form of an empty list are checked too.
  EXPECT_NE(text.find("\n  \"chunks\": [],\n"), std::string::npos) << text;
  // A whole second has no fraction, and UTC is written as Z, not as +00:00. The closing brace
  // right after it shows that this is the last key.
  EXPECT_NE(text.find("\n  \"updated_at\": \"2026-01-02T03:00:00Z\"\n}"), std::string::npos) << text;
}

TEST(ProgressTest, SaveWritesSidecarAndMarkerAndReadsBack) {
  TempDir dir;
  // Neither sub nor deeper exists yet, so Save has to create the parent folders.
  Progress p = sampleRecord(dir.file("sub/deeper/a.zip"));
  SystemTime before = Now();
  ASSERT_TRUE(p.Save().ok());

  EXPECT_EQ(p.Version, 1);  // stamped in the record itself
  EXPECT_GE(p.UpdatedAt, before);
  // Encoding the record after Save gives the bytes on disk, so the version and time written are
  // the ones stamped into `p`.
  EXPECT_EQ(dir.read("sub/deeper/a.zip.progress.json"), encodeProgress(p));
  EXPECT_TRUE(dir.exists("sub/deeper/a.zip.downloading"));
  EXPECT_EQ(dir.read("sub/deeper/a.zip.downloading"), "");
  // The temporary name is renamed to the final one, so nothing may be left under it after a
  // successful save.
  EXPECT_FALSE(dir.exists("sub/deeper/a.zip.progress.json.tmp"));
  EXPECT_FALSE(dir.exists("sub/deeper/a.zip"));  // the data file is not the sidecar's business

  Result<Progress> back = LoadProgressFile(ProgressPath(p.FilePath));
  ASSERT_TRUE(back.ok()) << back.error().message();
  expectSameRecord(*back, p);
  EXPECT_EQ(back->URL, "http://example.com/get?a=1&b=<2>");
}

TEST(ProgressTest, ValidatorsAreWrittenOnlyWhenThereAreSomeAndReadBack) {
  TempDir dir;
  Progress p = sampleRecord(dir.file("a.zip"));
  ASSERT_TRUE(p.Save().ok());
  EXPECT_EQ(dir.read("a.zip.progress.json").find("etag"), std::string::npos) << "older readers see today's keys";
  p.ETag = "\"5f1-abc\"";
  p.LastModified = "Tue, 01 Oct 2024 10:00:00 GMT";
  // The weak case comes first: the key must be absent from the file, and its absence must load as
  // false. The second save then adds it.
  for (bool strong : {false, true}) {
    p.LastModifiedStrong = strong;
    ASSERT_TRUE(p.Save().ok());
    EXPECT_EQ(dir.read("a.zip.progress.json").find("last_modified_strong") != std::string::npos, strong);
    Result<Progress> back = LoadProgressFile(ProgressPath(p.FilePath));
    ASSERT_TRUE(back.ok()) << back.error().message();
    expectSameRecord(*back, p);
  }
}

TEST(ProgressTest, SaveNeverWritesThroughWhatLiesAtTheTemporaryName) {
  // Anyone who can write to a download folder can put a link there; the
  // save must not overwrite the file it points to, nor wait on a FIFO.
  TempDir dir;
  std::string victim = dir.write("victim.txt", "keep me");
  std::filesystem::create_symlink(FsPath(victim), FsPath(dir.file("a.zip.progress.json.tmp")));
  // Opening a FIFO for writing blocks until a reader opens it, and there is none here, so a save
  // that simply opened this name would hang.
  ASSERT_EQ(::mkfifo(dir.file("b.zip.progress.json.tmp").c_str(), 0600), 0);
  for (const char* name : {"a.zip", "b.zip"}) {
    Progress p = sampleRecord(dir.file(name));
    ASSERT_TRUE(p.Save().ok()) << name;
    EXPECT_EQ(dir.read(std::string(name) + ".progress.json"), encodeProgress(p));
  }
  EXPECT_EQ(dir.read("victim.txt"), "keep me");
}

TEST(ProgressTest, SecondSaveReplacesSidecarAndKeepsMarker) {
  TempDir dir;
  Progress p = sampleRecord(dir.file("a.zip"));
  // A version that is already set is kept; the test above sees 1 stamped on a record that set
  // none.
  p.Version = 7;
  ASSERT_TRUE(p.Save().ok());
  SystemTime first = p.UpdatedAt;
  // Changed on purpose: if the second save created the marker again, this text would be gone.
  dir.write("a.zip.downloading", "left alone");

  // The second chunk goes from 250 to its full 1500 bytes, which makes the new total 1000 + 1500 =
  // 2500.
  p.Chunks[1].Downloaded = 1500;
  p.TotalDownloaded = 2500;
  ASSERT_TRUE(p.Save().ok());
  EXPECT_EQ(p.Version, 7);
  EXPECT_GE(p.UpdatedAt, first);
  EXPECT_EQ(dir.read("a.zip.progress.json"), encodeProgress(p));
  EXPECT_EQ(dir.read("a.zip.downloading"), "left alone");
}

TEST(ProgressTest, SaveFailuresWriteNothingAndLeaveNoTemporaryFile) {
  TempDir dir;
  Progress empty = sampleRecord("");
  Result<void> r = empty.Save();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid argument");

  // The folder cannot be created below a regular file.
  dir.write("plain", "x");
  Progress below = sampleRecord(dir.file("plain/a.zip"));
  EXPECT_FALSE(below.Save().ok());

  // The rename cannot replace a folder that holds something.
  dir.write("b.zip.progress.json/keep", "x");
  Progress blocked = sampleRecord(dir.file("b.zip"));
  EXPECT_FALSE(blocked.Save().ok());
  EXPECT_FALSE(dir.exists("b.zip.progress.json.tmp"));
  // A failed save must not leave a marker behind, as it would announce a download that has no
  // sidecar.
  EXPECT_FALSE(dir.exists("b.zip.downloading"));
  EXPECT_EQ(dir.read("b.zip.progress.json/keep"), "x");

  std::vector<std::string> names;
  // Lists the folder itself, so a stray file under a name the checks above did not think of is
  // caught too. The names are sorted because directory_iterator gives them in no fixed order.
  for (const auto& e : std::filesystem::directory_iterator(FsPath(dir.path()))) {
    names.push_back(PathText(e.path().filename()));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b.zip.progress.json", "plain"}));
}

TEST(ProgressTest, RemoveDeletesSidecarAndMarkerButNotTheData) {
  TempDir dir;
  dir.write("a.zip", "data");
  Progress p = sampleRecord(dir.file("a.zip"));
  ASSERT_TRUE(p.Save().ok());
  p.Remove();
  EXPECT_FALSE(dir.exists("a.zip.progress.json"));
  EXPECT_FALSE(dir.exists("a.zip.downloading"));
  EXPECT_EQ(dir.read("a.zip"), "data");

  p.Remove();  // nothing left to delete: quietly does nothing
  // A record that was never given a path has nothing to delete, and Remove has to cope with that.
  Progress none;
  none.Remove();
}

TEST(ProgressTest, LoadFillsPathAndNameFromTheSidecarName) {
  TempDir dir;
  std::string sidecar =
      dir.write("a.zip.progress.json", R"({"url": "http://h/a.zip", "chunks": [{"start": 0, "end": -1}]})");
  Result<Progress> p = LoadProgressFile(sidecar);
  ASSERT_TRUE(p.ok()) << p.error().message();
  // With no file_path in the JSON, the path is the sidecar's own with .progress.json cut off, and
  // the name is the last part of that.
  EXPECT_EQ(p->FilePath, dir.file("a.zip"));
  EXPECT_EQ(p->FileName, "a.zip");
  EXPECT_EQ(p->FileSize, 0);  // missing, not -1
  EXPECT_EQ(p->Version, 0);
  ASSERT_EQ(p->Chunks.size(), 1u);
  EXPECT_EQ(p->Chunks[0].End, -1);
  EXPECT_EQ(p->Chunks[0].Downloaded, 0);

  // A path without the sidecar ending is used whole.
  std::string odd = dir.write("odd.json", "null");
  Result<Progress> q = LoadProgressFile(odd);
  ASSERT_TRUE(q.ok()) << q.error().message();
  EXPECT_EQ(q->FilePath, odd);
  EXPECT_EQ(q->FileName, "odd.json");
}

TEST(ProgressTest, LoadMatchesKeysIgnoringCaseButPrefersExactOnes) {
  TempDir dir;
  std::string sidecar = dir.write("x.progress.json", R"({
    "URL": "http://folded", "url": "http://exact",
    "File_Name": "n.bin", "FILE_SIZE": 10, "\u017fupports_range": true,
    "CHUNKS": [{"Start": 0, "END": 9, "downloaded": 4}, null],
    "updated_at": null, "extra": {"nested": [1, 2.5, "x"]}, "file_path": null
  })");
  Result<Progress> p = LoadProgressFile(sidecar);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->URL, "http://exact");
  // A file_name in the JSON wins over the name taken from the sidecar, which would be x.
  EXPECT_EQ(p->FileName, "n.bin");
  // file_path is null, which counts as missing, so the path comes from the sidecar's name.
  EXPECT_EQ(p->FilePath, dir.file("x"));
  EXPECT_EQ(p->FileSize, 10);
  EXPECT_TRUE(p->SupportsRange);  // U+017F folds to 's'
  ASSERT_EQ(p->Chunks.size(), 2u);
  EXPECT_EQ(p->Chunks[0].End, 9);
  EXPECT_EQ(p->Chunks[0].Downloaded, 4);
  EXPECT_EQ(p->Chunks[1].End, 0);  // a null element reads as an empty range
  EXPECT_EQ(p->UpdatedAt, SystemTime{});
}

TEST(ProgressTest, LoadReadsInvalidUtf8AsReplacementCharacters) {
  TempDir dir;
  // \xff is never valid, and \xc3 opens a two-byte sequence that the dot does not continue. Each
  // turns into one U+FFFD, and the dot after \xc3 must survive.
  std::string sidecar = dir.write("x.progress.json", "{\"url\": \"http://h/\xff\", \"file_name\": \"a\xc3.bin\"}");
  Result<Progress> p = LoadProgressFile(sidecar);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->URL, "http://h/\xEF\xBF\xBD");
  EXPECT_EQ(p->FileName, "a\xEF\xBF\xBD.bin");
}

// Bad bytes inside strings are repaired, but syntax and types are strict: a sidecar with one wrong
// value is refused whole and not loaded in part.
TEST(ProgressTest, LoadRejectsMalformedSidecars) {
  // Whole numbers must also be written as such, so 10.0 and 1e3 fail although their values are
  // integers. 9223372036854775808 is one above the largest int64_t, and 2147483648 one above the
  // largest 32-bit int that `threads` can take. Times need the T between date and clock.
  const char* bad[] = {
      "",
      "{",
      "{\"url\": \"x\"} trailing",
      "{\"url\": \"x\"}{}",
      "\xEF\xBB\xBF{\"url\": \"x\"}",
      "{\"url\": \"x\", /* comment */ \"threads\": 1}",
      "{\"url\": 'x'}",
      "[]",
      "\"text\"",
      "{\"url\": 5}",
      "{\"file_size\": \"10\"}",
      "{\"supports_range\": \"true\"}",
      "{\"supports_range\": 1}",
      "{\"chunks\": {\"start\": 0}}",
      "{\"chunks\": [1]}",
      "{\"chunks\": [{\"start\": \"0\"}]}",
      "{\"file_size\": 10.0}",
      "{\"file_size\": 1e3}",
      "{\"chunks\": [{\"end\": 9.5}]}",
      "{\"file_size\": 9223372036854775808}",
      "{\"file_size\": -9223372036854775809}",
      "{\"threads\": 2147483648}",
      "{\"version\": \"1\"}",
      "{\"updated_at\": \"yesterday\"}",
      "{\"updated_at\": \"2026-12-15 11:22:44Z\"}",
      "{\"updated_at\": 0}",
  };
  TempDir dir;
  for (const char* text : bad) {
    std::string sidecar = dir.write("x.progress.json", text);
    EXPECT_FALSE(LoadProgressFile(sidecar).ok()) << text;
  }
  EXPECT_FALSE(LoadProgressFile(dir.file("missing.progress.json")).ok());
}

// Counterpart to the overflow rows above: the last values that still fit must load unchanged, and
// -0 must read as plain 0.
TEST(ProgressTest, LoadAcceptsExtremeButValidIntegers) {
  TempDir dir;
  std::string sidecar = dir.write("x.progress.json",
                                  R"({"file_size": 9223372036854775807, "total_downloaded": -9223372036854775808,)"
                                  R"( "threads": -0})");
  Result<Progress> p = LoadProgressFile(sidecar);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->FileSize, INT64_MAX);
  EXPECT_EQ(p->TotalDownloaded, INT64_MIN);
  EXPECT_EQ(p->Threads, 0);
}

// An MD5 keeps the two fields older builds read; another algorithm is written
// with its name, and nothing is written without a digest.
TEST(ProgressTest, KeepsTheAdvertisedDigestWithItsAlgorithm) {
  // 64 hex digits is the length of a SHA-256, and the 32 used below that of an MD5; a digest of
  // another length would not be read back.
  const std::string sha256(64, 'a');
  const struct {
    ExpectedDigest digest;
    std::string fields;  // the lines after "updated_at"
  } cases[] = {
      {{}, ""},
      {{DigestAlgorithm::MD5, std::string(32, 'b'), "Content-MD5"},
       ",\n  \"expected_md5\": \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",\n  \"checksum_from\": \"Content-MD5\""},
      {{DigestAlgorithm::SHA256, sha256, "Repr-Digest"},
       ",\n  \"digest_algorithm\": \"SHA-256\",\n  \"expected_digest\": \"" + sha256 +
           "\",\n  \"checksum_from\": \"Repr-Digest\""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Progress p = sampleRecord(dir.file("a.zip"));
    setAdvertisedDigest(p, c.digest);
    ASSERT_TRUE(p.Save().ok());
    std::string text = dir.read("a.zip.progress.json");
    // The time differs from run to run, so the text is cut at this key and the value is skipped
    // below.
    std::string tail = text.substr(text.find("\"updated_at\""));
    // The key with its quotes takes positions 0 to 11, then come the colon, a space and the
    // opening quote at 14. Searching from 15 finds the quote that closes the time, and what
    // follows it is the fields under test.
    EXPECT_EQ(tail.substr(tail.find('"', 15) + 1), c.fields + "\n}") << c.digest.hex;

    Result<Progress> back = LoadProgressFile(ProgressPath(p.FilePath));
    ASSERT_TRUE(back.ok()) << back.error().message();
    ExpectedDigest read = advertisedDigestOf(*back);
    EXPECT_EQ(read.algorithm, c.digest.algorithm);
    EXPECT_EQ(read.hex, c.digest.hex);
    EXPECT_EQ(read.source, c.digest.source);
  }
}

TEST(ProgressTest, ReadsTheDigestsOfOlderAndBrokenSidecars) {
  const std::string md5 = "900150983CD24FB0D6963F7D28E17F72";
  // `hex` is what must come out: digits in lower case whatever the sidecar had, or empty when it
  // holds no usable digest. "abc" is too short for an MD5 and gives an empty one, yet the sidecar
  // itself still loads.
  const struct {
    std::string json;
    DigestAlgorithm algorithm;
    std::string hex;
  } cases[] = {
      {R"({"expected_md5": ")" + md5 + R"(", "checksum_from": "ETag"})", DigestAlgorithm::MD5, ToLowerAscii(md5)},
      {R"({"expected_md5": "abc", "checksum_from": "ETag"})", DigestAlgorithm::MD5, ""},
      {R"({"digest_algorithm": "sha-512", "expected_digest": ")" + std::string(128, 'C') + R"("})",
       DigestAlgorithm::SHA512, std::string(128, 'c')},
      // A SHA-256 of the wrong length, or an unknown algorithm, is no digest;
      // an MD5 beside it still counts.
      {R"({"digest_algorithm": "SHA-256", "expected_digest": ")" + md5 + R"(", "expected_md5": ")" + md5 + R"("})",
       DigestAlgorithm::MD5, ToLowerAscii(md5)},
      {R"({"digest_algorithm": "sha-1", "expected_digest": ")" + std::string(40, 'a') + R"("})", DigestAlgorithm::MD5,
       ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Result<Progress> p = LoadProgressFile(dir.write("x.progress.json", c.json));
    ASSERT_TRUE(p.ok()) << p.error().message();
    ExpectedDigest d = advertisedDigestOf(*p);
    EXPECT_EQ(d.hex, c.hex) << c.json;
    // Without digits the algorithm has no meaning, so it is not compared.
    if (!c.hex.empty()) {
      EXPECT_EQ(d.algorithm, c.algorithm) << c.json;
    }
  }
}

// Each test gets an empty folder of its own, which matters because a scan can delete files in it.
class ScanProgressTest : public ::testing::Test {
 protected:
  // A sidecar saved for `name` in the folder, with its data file when `data`.
  Progress saved(const std::string& name, bool data = true) {
    if (data) dir.write(name, "data");
    Progress p = sampleRecord(dir.file(name));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and would not
    // compile in a function that returns a Progress.
    EXPECT_TRUE(p.Save().ok());
    return p;
  }
  // Not a plain read: it runs a real scan, with the deletions that brings. The order of the
  // records is kept, so callers can check sorting.
  std::vector<std::string> scannedNames() {
    Result<std::vector<Progress>> found = ScanProgress(dir.path());
    EXPECT_TRUE(found.ok());
    std::vector<std::string> names;
    if (found) {
      for (const Progress& p : *found) names.push_back(BaseName(p.FilePath));
    }
    return names;
  }

  TempDir dir;
};

TEST_F(ScanProgressTest, ReturnsUsableSidecarsInByteOrder) {
  saved("b.bin");
  saved("a.bin");
  saved("B.bin");
  saved("\xE4\xB8\xAD.bin");
  dir.write("a.bin.progress.json.tmp", "{");  // a leftover of an interrupted save is not a sidecar
  // Compared byte by byte: B is 0x42, a is 0x61, b is 0x62, and the last name starts with 0xE4. An
  // order that ignored case or followed a locale could differ.
  EXPECT_EQ(scannedNames(), (std::vector<std::string>{"B.bin", "a.bin", "b.bin", "\xE4\xB8\xAD.bin"}));

  Result<std::vector<Progress>> found = ScanProgress(dir.path());
  ASSERT_TRUE(found.ok());
  // Index 1 is a.bin in that order. The scan must return the same record as loading its sidecar
  // directly.
  expectSameRecord(found->at(1), *LoadProgressFile(dir.file("a.bin.progress.json")));
}

TEST_F(ScanProgressTest, SkipsUnusableSidecarsAndLeavesThemOnDisk) {
  // The data file is there on purpose, here and for the next three, so the sidecar is skipped for
  // its content and not handled as one whose data is gone.
  dir.write("broken.bin", "data");
  dir.write("broken.bin.progress.json", "{\"url\": ");
  dir.write("nochunks.bin", "data");
  dir.write("nochunks.bin.progress.json", R"({"url": "http://h/x", "chunks": []})");
  dir.write("nourl.bin", "data");
  dir.write("nourl.bin.progress.json", R"({"chunks": [{"start": 0, "end": -1}]})");
  dir.write("badtime.bin", "data");
  dir.write("badtime.bin.progress.json",
            R"({"url": "http://h/x", "chunks": [{"start": 0, "end": -1}], "updated_at": "now"})");
  dir.write("folder.progress.json/inside", "x");
  // Its data file would be the folder itself.
  dir.write(".progress.json", R"({"url": "http://h/x", "chunks": [{"start": 0, "end": -1}]})");
  // A sub-folder is not entered.
  dir.write("sub/c.bin", "data");
  Progress nested = sampleRecord(dir.file("sub/c.bin"));
  ASSERT_TRUE(nested.Save().ok());
  // Opening a FIFO for reading waits for a writer, so the scan has to pass over it without such an
  // open, or this test would hang.
  ASSERT_EQ(mkfifo(dir.file("pipe.progress.json").c_str(), 0644), 0);

  EXPECT_TRUE(scannedNames().empty());
  // Skipping must not turn into deleting: a sidecar that cannot be used may still matter to the
  // user.
  for (const char* name : {"broken.bin.progress.json", "nochunks.bin.progress.json", "nourl.bin.progress.json",
                           "badtime.bin.progress.json", "folder.progress.json/inside", ".progress.json",
                           "sub/c.bin.progress.json", "pipe.progress.json"}) {
    EXPECT_TRUE(dir.exists(name)) << name;
  }
}

TEST_F(ScanProgressTest, AcceptsSidecarWithoutPathWhenItsDataIsBesideIt) {
  dir.write("a.zip", "data");
  // The loader fills in the missing path from the sidecar's name, and that path always agrees with
  // where the sidecar lies, so the check against foreign paths passes.
  dir.write("a.zip.progress.json", R"({"url": "http://h/a.zip", "chunks": [{"start": 0, "end": 3}]})");
  Result<std::vector<Progress>> found = ScanProgress(dir.path());
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at(0).FilePath, dir.file("a.zip"));
  EXPECT_EQ(found->at(0).FileName, "a.zip");
}

TEST_F(ScanProgressTest, DeletesSidecarAndMarkerWhoseDataIsGone) {
  // Saved without its data file, which is the one difference from kept.bin. Sidecar and marker
  // must both go, while the other pair stays.
  saved("gone.bin", /*data=*/false);
  saved("kept.bin");
  ASSERT_TRUE(dir.exists("gone.bin.downloading"));
  EXPECT_EQ(scannedNames(), (std::vector<std::string>{"kept.bin"}));
  EXPECT_FALSE(dir.exists("gone.bin.progress.json"));
  EXPECT_FALSE(dir.exists("gone.bin.downloading"));
  EXPECT_TRUE(dir.exists("kept.bin.progress.json"));
}

// The path inside a sidecar is just text that could name some other file. Since a scan deletes
// when data is missing, a path that does not match the sidecar's own place must lead neither to a
// result nor to a deletion.
TEST_F(ScanProgressTest, IgnoresSidecarsThatNameAnotherFile) {
  TempDir elsewhere;
  std::string victim = elsewhere.write("victim.txt", "precious");
  elsewhere.write("victim.txt.downloading", "");
  std::string missing = elsewhere.file("missing.txt");
  // There is no missing.txt beside this marker, so a scan that followed the path would take the
  // download for gone and delete the marker.
  elsewhere.write("missing.txt.downloading", "");
  dir.write("same-folder-other.bin", "data");

  struct Case {
    const char* sidecar;
    std::string filePath;
  };
  // The d row ends in the right name, but its dots climb out of the folder: it resolves to x/d.bin
  // next to the folder, not to d.bin inside it.
  const Case cases[] = {
      {"a.bin.progress.json", victim},                             // an existing file elsewhere
      {"b.bin.progress.json", missing},                            // a missing file elsewhere: no deletion either
      {"c.bin.progress.json", dir.file("same-folder-other.bin")},  // another file of this folder
      {"d.bin.progress.json", dir.file("d.bin/../../x/d.bin")},
      {"e.bin.progress.json", "e.bin"},  // relative
  };
  for (const Case& c : cases) {
    Progress p = sampleRecord(c.filePath);
    // Written by hand, because Save would put the sidecar beside the path it names and not under
    // this name.
    dir.write(c.sidecar, encodeProgress(p));
  }
  // Gives the first row a data file beside its sidecar, so it can be turned down only for the path
  // it names.
  dir.write("a.bin", "data");

  EXPECT_TRUE(scannedNames().empty());
  for (const Case& c : cases) EXPECT_TRUE(dir.exists(c.sidecar)) << c.sidecar;
  EXPECT_EQ(elsewhere.read("victim.txt"), "precious");
  EXPECT_TRUE(elsewhere.exists("victim.txt.downloading"));
  EXPECT_TRUE(elsewhere.exists("missing.txt.downloading"));
  EXPECT_EQ(dir.read("same-folder-other.bin"), "data");
}

TEST_F(ScanProgressTest, AcceptsAnUncleanSpellingOfItsOwnPath) {
  dir.write("a.bin", "data");
  // Folder sub does not exist, so the path has to be cleaned as text: //./sub/../a.bin comes down
  // to /a.bin. Asking the file system to resolve it would fail at sub.
  Progress p = sampleRecord(dir.path() + "//./sub/../a.bin");
  dir.write("a.bin.progress.json", encodeProgress(p));
  Result<std::vector<Progress>> found = ScanProgress(dir.path());
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  // The record comes back with the clean path, not with the spelling from the sidecar.
  EXPECT_EQ(found->at(0).FilePath, dir.file("a.bin"));
}

// A folder that cannot be read has to be an error, since an ok result with no records already
// means that there is nothing to resume. Covered are a missing folder, a path below a regular file
// and a regular file itself.
TEST_F(ScanProgressTest, FailsWhenTheFolderCannotBeListed) {
  EXPECT_FALSE(ScanProgress(dir.file("missing")).ok());
  dir.write("plain", "x");
  EXPECT_FALSE(ScanProgress(dir.file("plain/below")).ok());
  EXPECT_FALSE(ScanProgress(dir.file("plain")).ok());
}

}  // namespace
}  // namespace kelto
