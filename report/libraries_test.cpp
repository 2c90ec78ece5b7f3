// The C libraries as every build links them (cmake/ThirdParty.cmake): SQLite compiled
// from Debian's sources with the project's options, libxlsxwriter (Debian's library, or
// built from its source package). Under Wine this runs the Windows builds' own copies.
#include <sqlite3.h>
#include <xlsxwriter.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "pkg/testing/work_dir.h"

namespace report {
namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

Db Open(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db owned(db);
  EXPECT_EQ(rc, SQLITE_OK) << path << ": " << (db ? sqlite3_errmsg(db) : "");
  return owned;
}

// The result code of the statements run to their end; the first column of the last row
// in `out`.
int Exec(sqlite3* db, const std::string& sql, std::string* out = nullptr) {
  auto row = [](void* out, int columns, char** values, char**) {
    if (out && columns > 0) *static_cast<std::string*>(out) = values[0] ? values[0] : "";
    return 0;
  };
  return sqlite3_exec(db, sql.c_str(), row, out, nullptr);
}

TEST(Sqlite, TheProjectsOptionsInEveryBuild) {
  EXPECT_STREQ(sqlite3_libversion(), SQLITE_VERSION);
  EXPECT_STREQ(sqlite3_sourceid(), SQLITE_SOURCE_ID);
  EXPECT_EQ(sqlite3_threadsafe(), 1);  // serialized
  EXPECT_TRUE(sqlite3_compileoption_used("OMIT_LOAD_EXTENSION"));
  EXPECT_TRUE(sqlite3_compileoption_used("TEMP_STORE=2"));

  test::WorkDir dir;
  Db db = Open(dir / "история.db");
  ASSERT_TRUE(db);
  std::string value;
  ASSERT_EQ(Exec(db.get(), "PRAGMA foreign_keys", &value), SQLITE_OK);
  EXPECT_EQ(value, "1");
  EXPECT_EQ(Exec(db.get(), "SELECT \"нет такого столбца\""), SQLITE_ERROR) << "a double-quoted text taken as a string";
  ASSERT_EQ(Exec(db.get(), "CREATE TABLE host(id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                          "CREATE TABLE kkt(serial TEXT PRIMARY KEY, host INTEGER NOT NULL REFERENCES host(id));"
                          "INSERT INTO host VALUES (1, 'КАССА-01');"
                          "INSERT INTO kkt VALUES ('0000243031', 1);"),
            SQLITE_OK)
      << sqlite3_errmsg(db.get());
  EXPECT_EQ(Exec(db.get(), "INSERT INTO kkt VALUES ('0000243032', 2)") & 0xff, SQLITE_CONSTRAINT);
  db.reset();

  db = Open(dir / "история.db");
  ASSERT_EQ(Exec(db.get(), "SELECT name || ' ' || serial FROM kkt JOIN host ON host.id = kkt.host", &value), SQLITE_OK);
  EXPECT_EQ(value, "КАССА-01 0000243031");
  db.reset();

  // the file's header: the same format whichever build wrote it
  const std::string file = test::Slurp(dir / "история.db").value_or("");
  ASSERT_GE(file.size(), 100u);
  EXPECT_EQ(file.substr(0, 16), std::string("SQLite format 3\0", 16));
  auto byte = [&](size_t i) { return static_cast<uint8_t>(file[i]); };
  EXPECT_EQ(byte(16) << 8 | byte(17), 4096) << "page size";
  EXPECT_EQ(byte(18), 1) << "rollback journal (not WAL) on a new file";
  EXPECT_EQ(byte(47), 4) << "schema format";
  EXPECT_EQ(byte(59), 1) << "text encoding UTF-8";
}

// Built with MinGW, libxlsxwriter opens files by their names in the ANSI code page (not
// UTF-8 as its MSVC build does): the name here is relative to the working directory.
TEST(Xlsxwriter, WritesAWorkbook) {
  EXPECT_STREQ(lxw_version(), LXW_VERSION);
  test::WorkDir dir;
  lxw_workbook* workbook = workbook_new("registers.xlsx");
  ASSERT_NE(workbook, nullptr);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "ККТ");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(worksheet_write_string(sheet, 0, 0, "0000243031", nullptr), LXW_NO_ERROR);
  EXPECT_EQ(worksheet_write_number(sheet, 0, 1, 42, nullptr), LXW_NO_ERROR);
  ASSERT_EQ(workbook_close(workbook), LXW_NO_ERROR);

  const std::string file = test::Slurp(dir / "registers.xlsx").value_or("");
  EXPECT_EQ(file.substr(0, 4), "PK\x03\x04");
  EXPECT_NE(file.find("xl/worksheets/sheet1.xml"), std::string::npos);
  EXPECT_EQ(test::Names(dir.path()), (std::set<std::string>{"registers.xlsx"})) << "temporary files left behind";
}

}  // namespace
}  // namespace report
