/*
 * Stores the download list in one SQLite table. OpenList is the way in: it opens the file through
 * ListStore::Open, which configures the connection, checks the file, migrates the schema and loads
 * the rows, in that order. When the file proves damaged, OpenList moves it aside and opens a new
 * one in its place. Afterwards Apply writes batches of changes, each in one transaction. Reading
 * and writing share one column list, whose order readEntry and bindEntry follow by position.
 */
#include "tasklist/list_store.h"

#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/path.h"
#include "platform/files.h"

namespace kelto {

namespace {

// Step i brings a file of version i to version i + 1.
constexpr const char* kMigrations[] = {
    R"(CREATE TABLE downloads (
         key INTEGER PRIMARY KEY,
         url TEXT NOT NULL,
         save_dir TEXT NOT NULL,
         file_name TEXT NOT NULL,
         file_path TEXT NOT NULL,
         connections INTEGER NOT NULL,
         size INTEGER NOT NULL,
         downloaded INTEGER NOT NULL,
         state TEXT NOT NULL,
         error TEXT NOT NULL,
         start_over INTEGER NOT NULL,
         digest_algorithm TEXT NOT NULL,
         digest TEXT NOT NULL,
         digest_checked INTEGER NOT NULL,
         digest_source TEXT NOT NULL,
         added_at INTEGER NOT NULL,
         finished_at INTEGER NOT NULL,
         active_ns INTEGER NOT NULL,
         last_speed REAL NOT NULL))",
    // A browser's session (headers and cookies, see EncodeSession); empty: none.
    "ALTER TABLE downloads ADD COLUMN session TEXT NOT NULL DEFAULT ''",
};
// A file at version 0 runs both steps, one at version 1 only the second. A schema change is
// therefore a new step at the end together with a higher kSchemaVersion; an edit to an old step
// would not reach files already past it.
static_assert(std::size(kMigrations) == ListStore::kSchemaVersion);

// The order is binding: readEntry counts these columns from 0 and bindEntry counts its parameters
// from 1, so url is Text(1) there and Bind(2) here. A new column goes at the end and also needs
// another question mark in Apply.
constexpr char kColumns[] =
    "key, url, save_dir, file_name, file_path, connections, size, downloaded, state, error, start_over, "
    "digest_algorithm, digest, digest_checked, digest_source, added_at, finished_at, active_ns, last_speed, session";

// The file is made before SQLite opens it, so that it (and the journal files
// SQLite gives the same permissions) is readable by the user alone: links
// may carry credentials.
void createPrivateFile(const std::string& path) {
  // A file that already exists keeps the permissions it has. A failure here is not reported, since
  // Database::Open comes next and gives its own error. The empty file left behind is a valid,
  // empty database to SQLite.
  if (platform::StatPath(path).ok() || !platform::TouchFile(path).ok()) return;
  std::error_code ec;
  std::filesystem::permissions(FsPath(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
}

ListEntry readEntry(const sqlite::Statement& row) {
  ListEntry e;
  e.key = row.Int(0);
  e.url = row.Text(1);
  e.saveDir = row.Text(2);
  e.fileName = row.Text(3);
  e.filePath = row.Text(4);
  e.connections = static_cast<int>(row.Int(5));
  e.size = row.Int(6);
  e.downloaded = row.Int(7);
  // An unknown word does not fail the load; the download comes back as waiting.
  e.state = StateFromWord(row.Text(8)).value_or(ListState::Waiting);
  e.error = row.Text(9);
  e.startOver = row.Int(10) != 0;
  e.digestAlgorithm = row.Text(11);
  e.digest = row.Text(12);
  e.digestChecked = row.Int(13) != 0;
  e.digestSource = row.Text(14);
  e.addedAt = row.Int(15);
  e.finishedAt = row.Int(16);
  e.activeTime = row.Int(17);
  e.lastSpeed = row.Real(18);
  e.session = DecodeSession(row.Text(19));
  return e;
}

void bindEntry(sqlite::Statement& s, const ListEntry& e) {
  s.Bind(1, e.key)
      .Bind(2, e.url)
      .Bind(3, e.saveDir)
      .Bind(4, e.fileName)
      .Bind(5, e.filePath)
      .Bind(6, static_cast<int64_t>(e.connections))
      .Bind(7, e.size)
      .Bind(8, e.downloaded)
      .Bind(9, StateWord(e.state))
      .Bind(10, e.error)
      .Bind(11, static_cast<int64_t>(e.startOver ? 1 : 0))
      .Bind(12, e.digestAlgorithm)
      .Bind(13, e.digest)
      .Bind(14, static_cast<int64_t>(e.digestChecked ? 1 : 0))
      .Bind(15, e.digestSource)
      .Bind(16, e.addedAt)
      .Bind(17, e.finishedAt)
      .Bind(18, e.activeTime)
      .Bind(19, e.lastSpeed)
      .Bind(20, EncodeSession(e.session));
}

// Renames a damaged file to the first free "<file>.damaged[-N]", with its
// write-ahead log beside it; returns the new name.
Result<std::string> setAside(const std::string& path) {
  std::string aside = path + ".damaged";
  // The first copy is "downloads.db.damaged", the next "downloads.db.damaged-2", then "-3", so
  // that earlier copies are not overwritten.
  for (int n = 2; platform::StatPath(aside).ok(); ++n) aside = Format("%s.damaged-%d", path, n);
  if (Result<void> moved = platform::RenameReplacing(path, aside); !moved) return moved.error();
  // SQLite finds a log by the database's name, so the log takes the new name too and stays usable
  // with the copy. Left in place, it would lie beside the new database, to which it does not
  // belong.
  if (platform::StatPath(path + "-wal").ok()) (void)platform::RenameReplacing(path + "-wal", aside + "-wal");
  (void)platform::RemovePath(path + "-shm");
  return aside;
}

}  // namespace

Result<std::unique_ptr<ListStore>> ListStore::Open(const std::string& path, std::vector<ListEntry>& entries,
                                                   bool& damaged) {
  damaged = false;
  createPrivateFile(path);
  Result<sqlite::Database> db = sqlite::Database::Open(path);
  if (!db) return db.error();
  // From here the store owns the connection, so each early return below also gives it up.
  std::unique_ptr<ListStore> store(new ListStore(std::move(*db)));
  Result<void> configured = store->configure(damaged);
  if (!configured) {
    // quick_check reports damage as a row of text, not as an SQLite error, so a flag already set
    // by configure must not be overwritten by the connection's own view.
    damaged = damaged || store->db_.damaged();
    return configured.error();
  }
  Result<std::vector<ListEntry>> loaded = store->loadAll();
  if (!loaded) {
    damaged = store->db_.damaged();
    return loaded.error();
  }
  // Assigned only once all rows are read, so a failed open leaves the caller's entries as they
  // were.
  entries = std::move(*loaded);
  return store;
}

Result<void> ListStore::configure(bool& damaged) {
  // Written ahead: a commit appends to the log, and readers of the file
  // never see half a change. FULL syncs the log at each commit, which the
  // list's writer thread does off the window's thread.
  if (Result<void> r = db_.Exec("PRAGMA journal_mode=WAL"); !r) return r;
  if (Result<void> r = db_.Exec("PRAGMA synchronous=FULL"); !r) return r;

  Result<sqlite::Statement> versionQuery = db_.Prepare("PRAGMA user_version");
  if (!versionQuery) return versionQuery.error();
  Result<bool> row = versionQuery->Step();
  if (!row) return row.error();
  const int64_t version = *row ? versionQuery->Int(0) : 0;
  if (version > kSchemaVersion) return Errorf("格式版本 %d 来自更新版本的下载器", version);

  // Comes before the migrations, so that they change only a file that passed. A sound file gives
  // the single row "ok"; otherwise the first row describes a problem and becomes the error text.
  Result<sqlite::Statement> check = db_.Prepare("PRAGMA quick_check");
  if (!check) return check.error();
  Result<bool> checked = check->Step();
  if (!checked) return checked.error();
  if (*checked && check->Text(0) != "ok") {
    damaged = true;
    return Error(check->Text(0));
  }

  // Each step commits together with its version number. If the second step fails on a file of
  // version 0, the file stays at version 1 with its table, and the next open resumes there.
  for (int64_t v = version; v < kSchemaVersion; ++v) {
    if (Result<void> r = db_.Exec("BEGIN IMMEDIATE"); !r) return r;
    Result<void> step = db_.Exec(kMigrations[v]);
    // The version is the program's own number, not outside input.
    if (step) step = db_.Exec(Format("PRAGMA user_version=%d", v + 1));
    // A failed COMMIT also ends in the rollback below, as step then holds its error.
    if (step) step = db_.Exec("COMMIT");
    if (!step) {
      (void)db_.Exec("ROLLBACK");
      return step;
    }
  }
  return {};
}

Result<std::vector<ListEntry>> ListStore::loadAll() {
  // The key settles the order of downloads added in the same millisecond.
  Result<sqlite::Statement> query = db_.Prepare(Format("SELECT %s FROM downloads ORDER BY added_at, key", kColumns));
  if (!query) return query.error();
  std::vector<ListEntry> entries;
  for (;;) {
    Result<bool> row = query->Step();
    if (!row) return row.error();
    if (!*row) break;
    entries.push_back(readEntry(*query));
  }
  return entries;
}

// Changes run in the order given, which matters when a batch holds several for one key: a save
// followed by a removal leaves no row. The key is the primary key, so saving an entry again
// replaces its row. Removing a key that has no row is no error.
Result<void> ListStore::Apply(const std::vector<ListChange>& changes) {
  Result<sqlite::Statement> save = db_.Prepare(
      Format("INSERT OR REPLACE INTO downloads (%s) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", kColumns));
  if (!save) return save.error();
  Result<sqlite::Statement> remove = db_.Prepare("DELETE FROM downloads WHERE key = ?");
  if (!remove) return remove.error();

  if (Result<void> r = db_.Exec("BEGIN IMMEDIATE"); !r) return r;
  for (const ListChange& change : changes) {
    Result<void> done;
    if (const ListEntry* entry = std::get_if<ListEntry>(&change)) {
      bindEntry(*save, *entry);
      done = save->Run();
    } else {
      remove->Bind(1, std::get<ListRemoval>(change).key);
      done = remove->Run();
    }
    if (!done) {
      // Both statements are reset first, so that neither is still in progress when the transaction
      // is rolled back. One failed change undoes the whole batch.
      save->Reset();
      remove->Reset();
      (void)db_.Exec("ROLLBACK");
      return done;
    }
  }
  Result<void> committed = db_.Exec("COMMIT");
  // A failed COMMIT can leave the transaction open, and the BEGIN of the next batch would then
  // fail.
  if (!committed) (void)db_.Exec("ROLLBACK");
  return committed;
}

OpenedList OpenList(const Result<std::string>& folder) {
  OpenedList out;
  const std::string path = folder ? JoinPath(*folder, ListStore::kFileName) : std::string();
  auto cannotOpen = [&](const Error& why) {
    return Format("无法打开下载列表%s：%v。本次运行不会保存下载列表；未完成的下载仍会从保存位置恢复。",
                  path.empty() ? "" : " " + path, why);
  };
  if (!folder) {
    out.notice = cannotOpen(folder.error());
    return out;
  }
  bool damaged = false;
  Result<std::unique_ptr<ListStore>> opened = ListStore::Open(path, out.entries, damaged);
  if (opened) {
    out.store = std::move(*opened);
    return out;
  }
  // Without a sign of damage the file stays where it is, and the run goes on with a null store.
  if (!damaged) {
    out.notice = cannotOpen(opened.error());
    return out;
  }
  // The store of the failed attempt was destroyed when Open returned, so it no longer holds the
  // file during the rename.
  Result<std::string> aside = setAside(path);
  if (!aside) {
    out.notice = cannotOpen(aside.error());
    return out;
  }
  out.entries.clear();
  Result<std::unique_ptr<ListStore>> fresh = ListStore::Open(path, out.entries, damaged);
  if (!fresh) {
    out.notice = cannotOpen(fresh.error());
    return out;
  }
  out.store = std::move(*fresh);
  // Names the error of the first attempt, the reason the old file was moved. This is the one case
  // where a notice comes with a working store.
  out.notice = Format("下载列表文件已损坏（%v），已另存为 %s。列表从空白开始；未完成的下载仍会从保存位置恢复。",
                      opened.error(), *aside);
  return out;
}

}  // namespace kelto
