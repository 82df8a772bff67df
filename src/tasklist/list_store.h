#pragma once

// The file the download list lives in: an SQLite database ("downloads.db" in
// the settings folder) with one table of ListEntry rows, written ahead (WAL)
// so that a crash loses at most the change being written and never damages
// what was there.
//
// The file carries a schema version (SQLite's user_version); opening a file
// of an older version brings it up to date, one step at a time.
//
// Not thread-safe: one thread uses a store at a time (the list's writer
// thread, after the GUI thread opened it).

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "tasklist/list_entry.h"
#include "tasklist/sqlite.h"

namespace kelto {

class ListStore {
 public:
  static constexpr char kFileName[] = "downloads.db";
  static constexpr int kSchemaVersion = 2;

  // Opens the file at `path`, creating it (readable by the user only) when
  // missing, and reads every entry, oldest first. `damaged` is set when the
  // failure is the file's: it is broken, not a database, or written by a
  // newer version of the program.
  static Result<std::unique_ptr<ListStore>> Open(const std::string& path, std::vector<ListEntry>& entries,
                                                 bool& damaged);

  // Saves and removes entries, all in one transaction.
  Result<void> Apply(const std::vector<ListChange>& changes);

 private:
  explicit ListStore(sqlite::Database db) : db_(std::move(db)) {}
  Result<void> configure(bool& damaged);
  Result<std::vector<ListEntry>> loadAll();

  sqlite::Database db_;
};

// What opening the list gave: the store (null when nothing can be kept this
// run), the entries it held, and a failure to tell the user once.
struct OpenedList {
  std::unique_ptr<ListStore> store;
  std::vector<ListEntry> entries;
  std::string notice;  // empty when all went well
};

// Opens the list in `folder`. Never fails: a damaged file is renamed aside
// ("downloads.db.damaged", "-2", …) and a new, empty list takes its place; a
// file that cannot be opened at all, or a folder that could not be found,
// leaves the run without a list.
OpenedList OpenList(const Result<std::string>& folder);

}  // namespace kelto
