// Whole files, mapped files, file identity and the self-deletion helper on
// Windows, with paths that the ANSI code page could not hold.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/mapped_file.h"
#include "platform/output_file.h"
#include "platform/self_delete.h"
#include "platform/shortcut.h"
#include "platform/windows_api.h"
#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

// Exercises the path-based file helpers on real files in a TempDir, then the helper process that
// removes a program and its folder. The file tests run as sequences in which each step relies on
// what the last one left on disk. The self-delete tests can only watch the disk, since the
// deletion happens outside the calling code: one polls until the folder vanishes, the other waits
// and checks that nothing did.
TEST(WindowsFilesTest, WholeFilesUnderUnicodeNames) {
  testing::TempDir dir;
  std::string folder = dir.file("下载\\子 目录");
  ASSERT_TRUE(CreateFolders(folder).ok());
  std::string a = folder + "\\文件.txt";
  // The explicit length 5 keeps the bytes after the embedded NUL; built from the literal alone,
  // the string would end at "x".
  ASSERT_TRUE(WriteFile(a, std::string("x\0y\r\n", 5)).ok());
  EXPECT_EQ(ReadFile(a).value(), std::string("x\0y\r\n", 5));  // binary, no newline translation
  EXPECT_EQ(StatPath(a).value().size, 5);
  EXPECT_FALSE(StatPath(a).value().isFolder);
  EXPECT_TRUE(StatPath(folder).value().isFolder);

  ASSERT_TRUE(TouchFile(a).ok());  // never truncates
  EXPECT_EQ(StatPath(a).value().size, 5);

  std::string b = folder + "\\旧.txt";
  ASSERT_TRUE(WriteFile(b, "old").ok());
  ASSERT_TRUE(RenameReplacing(a, b).ok());
  // Five bytes are the content of `a`; the replaced file held the three of "old".
  EXPECT_EQ(ReadFile(b).value().size(), 5u);
  EXPECT_FALSE(StatPath(a).ok());

  ASSERT_TRUE(WriteFileAtomically(b, "new", 0644).ok());
  EXPECT_EQ(ReadFile(b).value(), "new");

  EXPECT_FALSE(RemovePath(folder).ok());  // not empty
  ASSERT_TRUE(RemovePath(b).ok());
  // This succeeds only on an empty folder, so it also shows that the atomic write left no
  // temporary file behind.
  ASSERT_TRUE(RemovePath(folder).ok());
  Result<std::string> missing = ReadFile(b);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("open " + b + ": ", 0), 0u) << missing.error().message();
}

TEST(WindowsFilesTest, OutputFileAndMappedFile) {
  testing::TempDir dir;
  std::string path = dir.file("映射.bin");
  Result<OutputFile> out = OutputFile::Create(path, 0644);
  ASSERT_TRUE(out.ok()) << out.error().message();
  ASSERT_TRUE(out->Write("hello ", 6).ok());
  ASSERT_TRUE(out->Write("world", 5).ok());
  ASSERT_TRUE(out->Sync().ok());
  ASSERT_TRUE(out->Close().ok());
  EXPECT_FALSE(out->Write("x", 1).ok());

  Result<MappedFile> mapped = MappedFile::Open(path);
  ASSERT_TRUE(mapped.ok()) << mapped.error().message();
  EXPECT_EQ(std::string(mapped->data(), mapped->size()), "hello world");
  // A file of zero bytes cannot be mapped, so callers get an error rather than an empty view.
  EXPECT_FALSE(MappedFile::Open(dir.write("empty.bin", "")).ok());
}

TEST(WindowsFilesTest, SameFileWhateverTheSpelling) {
  testing::TempDir dir;
  std::string file = dir.write("Kelto\\卸载.exe", "x");
  // Same content as `file`, so a comparison by bytes or size would wrongly call the two the same.
  std::string other = dir.write("Kelto\\KeltoDownloader.exe", "x");
  std::string folder = dir.file("Kelto");
  // Goes up and back down through "..", with the case of both folder and extension changed.
  EXPECT_TRUE(SameFile(file, folder + "\\..\\kelto\\卸载.EXE"));
  EXPECT_TRUE(SameFile(file, folder + "/卸载.exe"));
  EXPECT_TRUE(SameFile(folder, folder + "\\"));
  EXPECT_FALSE(SameFile(file, other));
  EXPECT_FALSE(SameFile(file, folder + "\\missing.exe"));
}

TEST(WindowsFilesTest, ShortcutsAreLnkFilesDeletedWhenPresent) {
  testing::TempDir dir;
  EXPECT_EQ(ShortcutFileName("Kelto 高速下载器"), "Kelto 高速下载器.lnk");
  dir.write("Kelto 高速下载器.lnk", "shortcut");
  // Takes the display name without ".lnk"; the extension is added on the way to the file.
  ASSERT_TRUE(DeleteShortcut(dir.path(), "Kelto 高速下载器").ok());
  EXPECT_FALSE(dir.exists("Kelto 高速下载器.lnk"));
  EXPECT_TRUE(DeleteShortcut(dir.path(), "Kelto 高速下载器").ok());  // missing is no error
}

TEST(WindowsSelfDeleteTest, HelperDeletesTheFileThenTheEmptyFolder) {
  testing::TempDir dir;
  std::string folder = dir.file("安装 目录");
  std::string self = dir.write("安装 目录\\卸载.exe", "program");
  ASSERT_TRUE(StartSelfDelete(self, folder).ok());
  // The helper pauses about a second first; the bound only proves it ends.
  for (int i = 0; i < 300 && StatPath(folder).ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The loop ends when the folder is gone or after 300 * 100 ms = 30 seconds, so a helper that
  // never finishes fails here instead of hanging the suite.
  EXPECT_FALSE(StatPath(self).ok());
  EXPECT_FALSE(StatPath(folder).ok());
}

TEST(WindowsSelfDeleteTest, PathThatCmdWouldExpandIsLeftAlone) {
  // cmd.exe would read "%USERNAME%" as the user's name: del would aim at
  // "a<name>b & c\卸载.exe".
  testing::TempDir dir;
  // For a user named "ann" this lies in "aannb & c", exactly where the expanded path would point.
  std::string decoy = dir.write("a" + EnvironmentText(L"USERNAME") + "b & c\\卸载.exe", "other program");
  std::string folder = dir.file("a%USERNAME%b & c");
  std::string self = dir.write("a%USERNAME%b & c\\卸载.exe", "program");
  EXPECT_FALSE(StartSelfDelete(self, folder).ok());
  // Longer than the helper's pause of about a second, so a helper started despite the error would
  // have had time to delete something.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(StatPath(self).ok());
  EXPECT_TRUE(StatPath(decoy).ok());
}

}  // namespace
}  // namespace kelto::platform
