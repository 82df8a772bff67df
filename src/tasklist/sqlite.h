#pragma once

// A thin layer over SQLite's C interface: a connection and its prepared
// statements, with failures as Error values. Values only ever reach SQL as
// bound parameters; the SQL texts passed here are the program's own
// constants.
//
// Not thread-safe: a connection and its statements belong to one thread at a
// time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kelto::sqlite {

class Statement;

class Database {
 public:
  // Opens the database file at `path`, creating it when missing.
  static Result<Database> Open(const std::string& path);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  // Runs SQL of the program's own that takes no values (schema, pragmas).
  Result<void> Exec(std::string_view sql);
  Result<Statement> Prepare(std::string_view sql);

  // True once a call found the file damaged or not a database at all.
  bool damaged() const { return damaged_; }

 private:
  friend class Statement;
  explicit Database(sqlite3* db) : db_(db) {}
  // The error of the connection's last call, noting damage.
  Error fail(int code);

  sqlite3* db_ = nullptr;
  bool damaged_ = false;
};

class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  // Parameters are numbered from 1, in the order of the SQL's "?".
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, double value);
  Statement& Bind(int index, std::string_view text);

  // The next row: true when there is one, false when the statement is done.
  Result<bool> Step();
  // Steps to the end; for statements that return no rows.
  Result<void> Run();
  // Makes the statement ready to run again with new bindings.
  void Reset();

  // Columns of the current row, numbered from 0.
  int64_t Int(int column) const;
  double Real(int column) const;
  std::string Text(int column) const;

 private:
  friend class Database;
  Statement(Database& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}

  Database* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace kelto::sqlite
