// The SQLite connection and statement as RAII handles. Every value goes into a
// statement through a bound parameter: no SQL is ever made from a record's text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/util/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace report::sql {

// An error of SQLite: "context: SQLite's message", with SQLite's primary result code as
// the error's code (SQLITE_BUSY, SQLITE_NOTADB, ...).
util::Error ErrorOf(sqlite3* db, int rc, std::string_view context);

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. A text is copied by SQLite.
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, int64_t number);
  Statement& BindNull(int index);

  // Runs the statement to its next row: true with a row, false when done.
  util::Result<bool> Step();
  // Step to the end (a statement that returns no rows), then Reset.
  util::Error Run();
  // Ready to run again; the bound values kept.
  void Reset();

  std::string Text(int column) const;  // "" for NULL
  int64_t Int(int column) const;
  bool IsNull(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  util::Error bind_error_;
};

class Database {
 public:
  Database() = default;
  Database(Database&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Opens the file for reading and writing, made when missing (path in UTF-8).
  static util::Result<Database> Open(const std::string& path);

  // Statements without parameters, one after another.
  util::Error Exec(const char* sql);
  util::Result<Statement> Prepare(const char* sql);
  // The first column of the first row of a query ("" or 0 when it gives none).
  util::Result<std::string> QueryText(const char* sql);
  util::Result<int64_t> QueryInt(const char* sql);
  void SetBusyTimeout(int milliseconds);

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace report::sql
