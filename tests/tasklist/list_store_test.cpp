/*
 * Checks the list's file by writing entries through a store, closing it and opening the folder
 * again with OpenList, as a new start would. Besides whole round trips it covers a file of an
 * older layout and files that cannot be used. These end in two ways: a damaged file is kept under
 * another name and an empty list takes its place, while a file that cannot be opened or has a
 * newer version gives no store and is left as it is. Cases that read back what they wrote release
 * the store first, so that the file is closed.
 */
#include "tasklist/list_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/path.h"
#include "tasklist/sqlite.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace kelto {
namespace {

using testing::TempDir;

// The values are picked to show losses in storage: 5 GiB and the active time do not fit in 32
// bits, the speed has a fraction, and the paths are not plain ASCII.
ListEntry entry(int64_t key, std::string url, int64_t addedAt) {
  ListEntry e;
  e.key = key;
  e.url = std::move(url);
  e.saveDir = "/home/u/下载";
  e.fileName = "a.iso";
  e.filePath = "/home/u/下载/a.iso";
  e.connections = 16;
  e.size = 5LL << 30;
  e.downloaded = 1LL << 30;
  e.state = ListState::Paused;
  e.addedAt = addedAt;
  e.activeTime = 61'500'000'000;
  e.lastSpeed = 1234567.5;
  return e;
}

class ListStoreTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.file(ListStore::kFileName); }

  // Opens the list as a start of the program does.
  OpenedList reopen() { return OpenList(dir.path()); }

  TempDir dir;
};

TEST_F(ListStoreTest, EntriesComeBackAsTheyWereSavedOldestFirst) {
  ListEntry completed = entry(2, "http://example.com/a.iso?x=1&y='2'", 100);
  completed.state = ListState::Completed;
  completed.digestAlgorithm = "MD5";
  completed.digest = "0123456789abcdef0123456789abcdef";
  completed.digestChecked = true;
  completed.digestSource = "Content-MD5";
  completed.finishedAt = 1'780'000'000'000;
  // The quote and the SQL text must come back as part of the URL, which they would not if values
  // were pasted into the statement.
  ListEntry failed = entry(1, "http://example.com/b\"); DROP TABLE downloads; --", 200);
  failed.state = ListState::Failed;
  failed.error = "校验失败：MD5 不一致（服务器 ETag=…）";
  failed.startOver = true;
  failed.filePath.clear();
  // A size of -1 and an empty path are values of their own here and must not come back as 0 or be
  // filled in.
  failed.size = -1;
  ListEntry waiting = entry(3, "https://例子.中国/c", 50);
  waiting.state = ListState::Waiting;
  waiting.fileName.clear();
  // A browser's session comes back whole: headers and cookies.
  waiting.session.headers = {{"Referer", "https://例子.中国/"}, {"User-Agent", "Browser/1 \"x\""}};
  waiting.session.cookies = {Cookie{"例子.中国", false, "/", true, 0, "sid", "a=b; c", true},
                             Cookie{".例子.中国", true, "/dl", false, 2000000000, "lang", "", false}};

  OpenedList opened = reopen();
  ASSERT_TRUE(opened.store);
  EXPECT_EQ(opened.notice, "");
  EXPECT_TRUE(opened.entries.empty());
  ASSERT_TRUE(opened.store->Apply({completed, failed, waiting}).ok());
  opened.store.reset();

  opened = reopen();
  EXPECT_EQ(opened.notice, "");
  // Ordered by addedAt: 50, 100, 200. The keys are 3, 2, 1 in that order and the entries were
  // applied as 100, 200, 50, so neither the key nor the order of writing could give this result.
  EXPECT_EQ(opened.entries, (std::vector<ListEntry>{waiting, completed, failed}));
}

// Builds an older file by hand, with a table that has no place for a session. Opening it must keep
// the row, show an empty session, and let one be saved and read back.
TEST_F(ListStoreTest, AListOfTheFirstVersionGainsRoomForSessions) {
  {
    Result<sqlite::Database> db = sqlite::Database::Open(path());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->Exec("CREATE TABLE downloads (key INTEGER PRIMARY KEY, url TEXT NOT NULL, save_dir TEXT NOT NULL, "
                         "file_name TEXT NOT NULL, file_path TEXT NOT NULL, connections INTEGER NOT NULL, size INTEGER "
                         "NOT NULL, downloaded INTEGER NOT NULL, state TEXT NOT NULL, error TEXT NOT NULL, start_over "
                         "INTEGER NOT NULL, digest_algorithm TEXT NOT NULL, digest TEXT NOT NULL, digest_checked "
                         "INTEGER NOT NULL, digest_source TEXT NOT NULL, added_at INTEGER NOT NULL, finished_at INTEGER "
                         "NOT NULL, active_ns INTEGER NOT NULL, last_speed REAL NOT NULL)")
                    .ok());
    // The values follow the column order above: key 7, 4 connections, 5 of 10 bytes done, added at
    // 1.
    ASSERT_TRUE(db->Exec("INSERT INTO downloads VALUES (7, 'http://a/old.iso', '/d', 'old.iso', '/d/old.iso', 4, 10, 5, "
                         "'paused', '', 0, '', '', 0, '', 1, 0, 0, 0)")
                    .ok());
    // SQLite leaves user_version at 0 in a new file, so the hand-made one has to set the number of
    // the layout it imitates.
    ASSERT_TRUE(db->Exec("PRAGMA user_version=1").ok());
  }
  OpenedList opened = reopen();
  ASSERT_TRUE(opened.store) << opened.notice;
  ASSERT_EQ(opened.entries.size(), 1u);
  EXPECT_EQ(opened.entries[0].url, "http://a/old.iso");
  EXPECT_TRUE(opened.entries[0].session.empty());
  ListEntry withSession = opened.entries[0];
  withSession.session.headers = {{"Referer", "http://a/"}};
  ASSERT_TRUE(opened.store->Apply({withSession}).ok());
  opened.store.reset();
  EXPECT_EQ(reopen().entries, std::vector<ListEntry>{withSession});
}

TEST_F(ListStoreTest, ChangesReplaceAndRemoveByKey) {
  OpenedList opened = reopen();
  ASSERT_TRUE(opened.store);
  ASSERT_TRUE(opened.store->Apply({entry(1, "http://a/1", 1), entry(2, "http://a/2", 2)}).ok());
  ListEntry done = entry(1, "http://a/1", 1);
  done.state = ListState::Completed;
  // One batch mixes a replacement with removals. Key 1 exists and is overwritten, key 2 goes, and
  // key 99, which names no entry, must not make the batch fail.
  ASSERT_TRUE(opened.store->Apply({done, ListRemoval{2}, ListRemoval{99}}).ok());
  opened.store.reset();
  EXPECT_EQ(reopen().entries, std::vector<ListEntry>{done});
}

TEST_F(ListStoreTest, ANewFileIsTheUsersAloneAndCarriesItsVersion) {
  // The opened list is a temporary that ends with this statement, so the file exists and is closed
  // before it is inspected.
  ASSERT_TRUE(reopen().store);
  struct stat st {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner and nothing to
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // user_version sits at offset 60 of the file's header, big-endian.
  Result<std::string> bytes = platform::ReadFile(path());
  ASSERT_TRUE(bytes.ok());
  ASSERT_GE(bytes->size(), 64u);
  // The field takes bytes 60 to 63, so the last one is the lowest and holds the whole version as
  // long as that is below 256.
  EXPECT_EQ(static_cast<unsigned char>((*bytes)[63]), ListStore::kSchemaVersion);
}

TEST_F(ListStoreTest, ADamagedFileIsKeptAsideAndTheListStartsEmpty) {
  // A real list, whose pages are then overwritten.
  {
    OpenedList opened = reopen();
    ASSERT_TRUE(opened.store);
    std::vector<ListChange> many;
    // Enough entries to make the file grow past 8192 bytes, so that there are pages after the
    // first 4096 bytes to overwrite.
    for (int i = 1; i <= 300; ++i) many.push_back(entry(i, "http://example.com/" + std::to_string(i), i));
    ASSERT_TRUE(opened.store->Apply(many).ok());
  }
  Result<std::string> real = platform::ReadFile(path());
  ASSERT_TRUE(real.ok());
  ASSERT_GT(real->size(), 8192u) << "the entries are in the file itself after its close";
  std::string brokenPages = *real;
  // The first 4096 bytes, with the file's header, stay whole, so the file still looks like a
  // database. After them every seventh byte changes: 4096, 4103, 4110 and so on.
  for (size_t i = 4096; i < brokenPages.size(); i += 7) brokenPages[i] = static_cast<char>(0xA5);

  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"not a database", "this is not a database, but a file of text long enough to hold a header........"},
      {"pages overwritten", brokenPages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    const std::string file = folder.file(ListStore::kFileName);
    ASSERT_TRUE(platform::WriteFile(file, c.bytes).ok());
    OpenedList opened = OpenList(folder.path());
    ASSERT_TRUE(opened.store) << opened.notice;
    EXPECT_TRUE(opened.entries.empty());
    const std::string aside = file + ".damaged";
    // A position of 0 means that the notice begins with this text; the reason in the brackets is
    // left open.
    EXPECT_EQ(opened.notice.find("下载列表文件已损坏（"), 0u) << opened.notice;
    EXPECT_NE(opened.notice.find("已另存为 " + aside + "。列表从空白开始；未完成的下载仍会从保存位置恢复。"),
              std::string::npos)
        << opened.notice;
    EXPECT_EQ(platform::ReadFile(aside).value(), c.bytes) << "the damaged file is kept as it was";

    // The new list works, and a second damage goes beside the first.
    ASSERT_TRUE(opened.store->Apply({entry(1, "http://example.com/new", 1)}).ok());
    opened.store.reset();
    EXPECT_EQ(OpenList(folder.path()).entries.size(), 1u);
    ASSERT_TRUE(platform::WriteFile(file, c.bytes).ok());
    opened = OpenList(folder.path());
    EXPECT_NE(opened.notice.find(file + ".damaged-2"), std::string::npos) << opened.notice;
    EXPECT_EQ(platform::ReadFile(aside).value(), c.bytes);
  }
}

// Neither case counts as damage: nothing is set aside and no new list is made, so the run gets a
// notice and no store.
TEST_F(ListStoreTest, AFileThatCannotBeOpenedLeavesTheRunWithoutAList) {
  struct Case {
    const char* what;
    std::string folder;
  };
  // A folder where the file should be; a folder that is a file.
  ASSERT_TRUE(platform::CreateFolders(dir.file("a/" + std::string(ListStore::kFileName))).ok());
  const std::string blocked = dir.write("b", "a file, not a folder");
  const Case cases[] = {
      {"the list's name is a folder", dir.file("a")},
      {"the folder is a file", blocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenedList opened = OpenList(c.folder);
    EXPECT_FALSE(opened.store);
    EXPECT_TRUE(opened.entries.empty());
    const std::string file = JoinPath(c.folder, ListStore::kFileName);
    EXPECT_EQ(opened.notice.find("无法打开下载列表 " + file + "："), 0u) << opened.notice;
    EXPECT_NE(opened.notice.find("。本次运行不会保存下载列表；未完成的下载仍会从保存位置恢复。"), std::string::npos);
  }
  // The file standing in the folder's place must not have been replaced by a folder or a list.
  EXPECT_EQ(platform::ReadFile(blocked).value(), "a file, not a folder");
}

TEST_F(ListStoreTest, AListOfANewerVersionIsLeftAlone) {
  {
    OpenedList opened = reopen();
    ASSERT_TRUE(opened.store);
    ASSERT_TRUE(opened.store->Apply({entry(1, "http://a/1", 1)}).ok());
  }
  // A later version of the program wrote this file.
  Result<std::string> bytes = platform::ReadFile(path());
  ASSERT_TRUE(bytes.ok());
  std::string newer = *bytes;
  // Only the lowest byte of the version changes and the rest remains a valid list, so the number
  // alone must make OpenList decline it.
  newer[63] = static_cast<char>(ListStore::kSchemaVersion + 1);
  ASSERT_TRUE(platform::WriteFile(path(), newer).ok());

  OpenedList opened = reopen();
  EXPECT_FALSE(opened.store);
  EXPECT_NE(opened.notice.find(Format("格式版本 %d 来自更新版本的下载器", ListStore::kSchemaVersion + 1)),
            std::string::npos)
      << opened.notice;
  // The newer file must keep every byte and its name, so that the program that wrote it can still
  // use it.
  EXPECT_EQ(platform::ReadFile(path()).value(), newer);
  EXPECT_FALSE(platform::StatPath(path() + ".damaged").ok());
}

}  // namespace
}  // namespace kelto
