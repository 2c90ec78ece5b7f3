/*
 * Wraps SQLite's C calls so that handles are freed by their owners and result codes become
 * util::Error or util::Result. A Database prepares a Statement, which borrows the connection and
 * owns only its compiled query. Bind calls can be chained because a failure is kept in the
 * statement and comes out at the next Step; Run and the Query methods are built on Step.
 */
#include "report/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace report::sql {

// The connection's message describes its latest call, so this must come before any other call on
// it. The mask drops extended bits: 517 (SQLITE_BUSY_SNAPSHOT) becomes 5 (SQLITE_BUSY).
util::Error ErrorOf(sqlite3* db, int rc, std::string_view context) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return util::Error::New(fmt::format("{}: {}", context, message), util::ErrorKind::kOther, rc & 0xFF);
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    bind_error_ = std::move(o.bind_error_);
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, std::string_view text) {
  const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // The first failure is kept, later ones don't replace it. Binding after a Step needs a Reset
  // first, or SQLite refuses it.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = ErrorOf(db_, rc, "значение запроса");
  return *this;
}

Statement& Statement::Bind(int index, int64_t number) {
  const int rc = sqlite3_bind_int64(stmt_, index, number);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = ErrorOf(db_, rc, "значение запроса");
  return *this;
}

Statement& Statement::BindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = ErrorOf(db_, rc, "значение запроса");
  return *this;
}

util::Result<bool> Statement::Step() {
  // Checked before running, since a parameter that failed to bind would otherwise count as NULL.
  if (bind_error_) return bind_error_;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return ErrorOf(db_, rc, "запрос к базе");
}

util::Error Statement::Run() {
  util::Result<bool> r;
  do {
    r = Step();
  } while (r.ok() && r.value);
  // Done after a failure too; the error was built in Step, so its message is already kept.
  Reset();
  return r.error;
}

void Statement::Reset() { sqlite3_reset(stmt_); }

std::string Statement::Text(int column) const {
  // Text before size: sqlite3_column_bytes then counts the UTF-8 form. The explicit length keeps
  // NUL bytes inside the text.
  const auto* p = sqlite3_column_text(stmt_, column);
  if (!p) return "";
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

// Call it before Text or Int, whose conversions leave SQLite's column type undefined.
bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

// With close_v2 a connection that still has statements lives until the last is finalized.
Database::~Database() { sqlite3_close_v2(db_); }

util::Result<Database> Database::Open(const std::string& path) {
  Database d;
  const int rc = sqlite3_open_v2(path.c_str(), &d.db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually gives a handle even on failure; `d` closes it after the message is read.
  if (rc != SQLITE_OK) return ErrorOf(d.db_, rc, fmt::format("не удалось открыть {}", path));
  sqlite3_extended_result_codes(d.db_, 0);
  return d;
}

util::Error Database::Exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? util::Error() : ErrorOf(db_, rc, "запрос к базе");
}

util::Result<Statement> Database::Prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  // Compiles the first statement only; any text after it is ignored.
  const int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return ErrorOf(db_, rc, "запрос к базе");
  }
  return Statement(db_, stmt);
}

util::Result<std::string> Database::QueryText(const char* sql) {
  auto st = Prepare(sql);
  if (!st.ok()) return st.error;
  auto row = st.value.Step();
  if (!row.ok()) return row.error;
  // A NULL in the first column also gives "".
  return row.value ? st.value.Text(0) : std::string();
}

util::Result<int64_t> Database::QueryInt(const char* sql) {
  auto st = Prepare(sql);
  if (!st.ok()) return st.error;
  auto row = st.value.Step();
  if (!row.ok()) return row.error;
  return row.value ? st.value.Int(0) : int64_t{0};
}

void Database::SetBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

}  // namespace report::sql
