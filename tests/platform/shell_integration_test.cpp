// Shortcuts, the shell's folders, files written whole and the removal of a
// running program's file.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/output_file.h"
#include "platform/self_delete.h"
#include "platform/shell_folders.h"
#include "platform/shortcut.h"
#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

TEST(ShortcutTest, DesktopEntryQuotesTheProgramAndEscapesValues) {
  // The target holds each character that needs care. Inside the quoted Exec argument a backslash
  // goes before quotes, dollars, backticks and backslashes, and then the value's own escaping
  // doubles every backslash. So one quote is preceded by two backslashes in the file, and one
  // backslash becomes four. A percent sign is doubled because a single one starts a field code.
  Shortcut shortcut{.target = "/opt/my \"apps\"/100%/$x\\y`z`/KeltoDownloader",
                    .workingDir = " /opt/my apps\n",
                    .icon = "/opt/i\\con",
                    .description = "Kelto 高速下载器"};
  // Path gets only the value escaping: the leading blank becomes \s, which keeps it from being
  // dropped, and the line break becomes \n, which keeps it from starting a new entry.
  EXPECT_EQ(DesktopEntryText("Kelto 高速下载器", shortcut),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Kelto 高速下载器\n"
            "Comment=Kelto 高速下载器\n"
            "Exec=\"/opt/my \\\\\"apps\\\\\"/100%%/\\\\$x\\\\\\\\y\\\\`z\\\\`/KeltoDownloader\"\n"
            "Path=\\s/opt/my apps\\n\n"
            "Icon=/opt/i\\\\con\n"
            "Terminal=false\n");
  // The downloader's launcher: links go to the program, and the dock knows
  // its window by its class.
  shortcut.passesLinks = true;
  shortcut.windowClass = "KeltoDownloader";
  const std::string entry = DesktopEntryText("Kelto 高速下载器", shortcut);
  // %U has to stand outside the quotes to be replaced by the links.
  EXPECT_NE(entry.find("/KeltoDownloader\" %U\nPath="), std::string::npos) << entry;
  EXPECT_TRUE(entry.ends_with("Terminal=false\nStartupWMClass=KeltoDownloader\n")) << entry;
}

TEST(ShortcutTest, SaveReplacesAndDeleteToleratesAbsence) {
  testing::TempDir dir;
  // Neither level of this folder exists yet; saving must create both.
  std::string folder = dir.file("new/applications");
  Shortcut shortcut{.target = "/a/KeltoDownloader", .workingDir = "/a", .icon = "/a/KeltoDownloader", .description = "d"};
  ASSERT_TRUE(SaveShortcut(folder, "Kelto 高速下载器", shortcut).ok());
  shortcut.target = "/b/KeltoDownloader";
  // Same folder and name with another target: the file must hold the second entry alone.
  ASSERT_TRUE(SaveShortcut(folder, "Kelto 高速下载器", shortcut).ok());
  EXPECT_EQ(dir.read("new/applications/Kelto 高速下载器.desktop"), DesktopEntryText("Kelto 高速下载器", shortcut));
  ASSERT_TRUE(DeleteShortcut(folder, "Kelto 高速下载器").ok());
  EXPECT_FALSE(dir.exists("new/applications/Kelto 高速下载器.desktop"));
  // Deleting what is already gone succeeds, so a removal can be repeated.
  EXPECT_TRUE(DeleteShortcut(folder, "Kelto 高速下载器").ok());
}

TEST(ShellFoldersTest, DesktopFromUserDirsFile) {
  // $HOME is replaced by the folder given, a trailing slash is dropped and the last assignment
  // wins. A relative or unquoted value counts as none, and the result is then empty.
  const std::pair<std::string, std::string> cases[] = {
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "/home/u/Schreibtisch"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", "/home/u/b"},
      {"XDG_DESKTOP_DIR=\"relative\"\n", ""},
      {"XDG_DESKTOP_DIR=$HOME/unquoted\n", ""},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(DesktopDirFromUserDirs(text, "/home/u"), want) << text;
  EXPECT_EQ(UserDirFromUserDirs(cases[1].first, "XDG_DOWNLOAD_DIR", "/home/u"), "/home/u/dl");
}

TEST(OutputFileTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  std::string path = dir.write("f", "old");
  ASSERT_TRUE(WriteFileAtomically(path, "new content", 0600).ok());
  EXPECT_EQ(dir.read("f"), "new content");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The requested mode must apply even though the file existed before the write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  size_t entries = 0;
  // A single entry means that no temporary file was left beside the target.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.exists();
  EXPECT_EQ(entries, 1u);

  // "plain" is a file, so nothing can be created below it and the write must report that.
  dir.write("plain", "x");
  EXPECT_FALSE(WriteFileAtomically(dir.file("plain/f"), "data", 0644).ok());
}

TEST(OutputFileTest, WritesAfterCloseFail) {
  testing::TempDir dir;
  Result<OutputFile> file = OutputFile::Create(dir.file("f"), 0644);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->Write("abc", 3).ok());
  ASSERT_TRUE(file->Close().ok());
  // Closing ends the object's use: a later write or a second close fails, and the content stays as
  // it was.
  EXPECT_FALSE(file->Write("d", 1).ok());
  EXPECT_FALSE(file->Close().ok());
  EXPECT_EQ(dir.read("f"), "abc");
}

TEST(SelfDeleteTest, RemovesTheFileThenTheEmptiedFolder) {
  testing::TempDir dir;
  // Paths a shell would misread if they were pasted into its command text.
  std::string folder = dir.file("a $(touch pwned) 'b\" ;");
  // The program's file is all the folder holds, so the folder can go once the file has. The
  // leading dash would read as an option if the bare name were passed to a tool.
  std::string self = dir.write("a $(touch pwned) 'b\" ;/-prog", "x");
  // Such a shell would make "pwned" in its working folder, which it takes
  // from this process: `dir` for the start.
  const std::filesystem::path workingDir = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Result<void> started = StartSelfDelete(self, folder);
  // The working folder belongs to the whole process, so it is restored before the assertion, which
  // could otherwise leave later tests in a deleted folder.
  std::filesystem::current_path(workingDir);
  ASSERT_TRUE(started.ok());
  // The removal goes on after the start returns, so the test polls until the folder is gone or 20
  // seconds have passed.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (dir.exists("a $(touch pwned) 'b\" ;") && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(dir.exists("a $(touch pwned) 'b\" ;"));
  EXPECT_FALSE(dir.exists("pwned"));
}

TEST(SelfDeleteTest, SameFileComparesFilesNotTexts) {
  testing::TempDir dir;
  std::string file = dir.write("sub/f", "x");
  EXPECT_TRUE(SameFile(file, dir.file("sub/../sub/f")));
  EXPECT_TRUE(SameFile(dir.file("sub"), dir.path() + "/sub/"));
  // Same content and a name that differs only in case, yet another file, which needs a file system
  // that tells the two names apart.
  dir.write("sub/F", "x");
  EXPECT_FALSE(SameFile(file, dir.file("sub/F")));
  EXPECT_FALSE(SameFile(file, dir.file("missing")));
}

TEST(MessageBoxTest, TerminalAnswers) {
  // Case and surrounding blanks do not matter, but the whole word must match, so "yess" is a no.
  // An empty answer is a no as well, so just pressing Enter agrees to nothing.
  for (const char* yes : {"y", "Y", " yes ", "YES", "是"}) EXPECT_TRUE(IsYesAnswer(yes)) << yes;
  for (const char* no : {"", "n", "no", "yess", "否", "1"}) EXPECT_FALSE(IsYesAnswer(no)) << no;
}

}  // namespace
}  // namespace kelto::platform
