/*
 * Tests the spreadsheet output at two levels. The text cleaning is called directly on strings. The
 * workbooks are written into a work directory and read back by an independent reader: a small
 * Python script, written beside the workbook, loads it with openpyxl and leaves a JSON or text
 * file, which the test compares with what it expects. Those tests first check that openpyxl can be
 * imported, then create the directory, build a report through the record helpers, write the
 * workbook and run the script, each step needing the files of the one before.
 */
#include "report/xlsx.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "pkg/platform/fs.h"
#include "pkg/testing/missing.h"
#include "pkg/testing/work_dir.h"
#include "pkg/util/json.h"
#include "pkg/util/text.h"
#include "report/test_records.h"

namespace report {
namespace {

// Appends the piece n times, so the length in bytes is n times that of the piece; the count of
// UTF-16 units depends on the character repeated.
std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// UTF-16 code units, as Excel counts a cell's characters.
size_t Units(std::string_view text) { return util::Utf8ToUtf16(text).size(); }

// The limit counts units, not bytes: 32767 "я" take 65534 bytes and still stay whole. In the emoji
// case "a", 16383 emoji and "b" make 1 + 32766 + 1 = 32768 units, one too many. The cut leaves
// 32766 units before the ellipsis: "a" and 16382 emoji make 32765, and a further emoji would reach
// 32767, so the result is 32766 units long, one below the limit.
TEST(XlsxText, WhatACellCannotHoldIsReplacedOrCut) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two units
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string text;
    std::string cell;
  } cases[] = {
      {"0000243031", "0000243031"},
      {"ООО «Ёлка» № 1", "ООО «Ёлка» № 1"},
      {"=1+1", "=1+1"},
      {"таб\tстрока\nвозврат\r", "таб\tстрока\nвозврат\r"},
      {std::string("a\0b", 3), "a\uFFFDb"},
      {"\x1b[31m\x7f", "\uFFFD[31m\x7f"},
      {"WS-\xff\xfe\xc0\x80", "WS-\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF" + emoji, "\uFFFD\uFFFD" + emoji},
      // the limit: 32767 characters stay, one more is cut to 32766 and the ellipsis
      {Repeat("x", kXlsxCellMax), Repeat("x", kXlsxCellMax)},
      {Repeat("я", kXlsxCellMax), Repeat("я", kXlsxCellMax)},
      {Repeat("x", kXlsxCellMax + 1), Repeat("x", kXlsxCellMax - 1) + ellipsis},
      // never inside a character of two units
      // (appended, not "a" + ...: GCC 12 at -O3 warns falsely of an overlapping copy there)
      {std::string("a").append(Repeat(emoji, kXlsxCellMax / 2)) + "b",
       std::string("a").append(Repeat(emoji, kXlsxCellMax / 2 - 1)) + ellipsis},
      {Repeat("\x01", kXlsxCellMax + 5), Repeat("\uFFFD", kXlsxCellMax - 1) + ellipsis},
  };
  // Each case gets a fresh scratch, which must outlive the view: a changed text is returned as a
  // view into it.
  for (const Case& c : cases) {
    std::string scratch;
    const std::string_view cell = XlsxText(c.text, scratch);
    // The failure message shows only the first 40 bytes, since the limit cases run to tens of
    // thousands.
    EXPECT_EQ(cell, c.cell) << c.text.substr(0, 40);
    EXPECT_TRUE(util::IsValidUtf8(cell));
    EXPECT_LE(Units(cell), kXlsxCellMax);
  }
  // Compares addresses, not contents: an unchanged text must come back as a view of the caller's
  // own string. The sample is Cyrillic, so bytes above ASCII have to pass the early return too.
  std::string scratch;
  const std::string plain = "ООО Ромашка";
  EXPECT_EQ(XlsxText(plain, scratch).data(), plain.data()) << "a text that needs nothing is not copied";
}

// Debian's Python, where python3-openpyxl is installed (not another python3 on the path).
int Python(const std::string& args) { return std::system(("/usr/bin/python3 " + args).c_str()); }

// openpyxl reads the workbook: natively a machine without it lacks a piece (FISK_MISSING);
// the Windows build under Wine has no Python beside it, by design.
#ifdef _WIN32
#define NEED_OPENPYXL() GTEST_SKIP() << "openpyxl reads the workbook natively: no Python under Wine"
#else
// Expands to a bare if, so it has to stand as a statement of its own in the test body. A nonzero
// exit status of the import counts as openpyxl being absent.
#define NEED_OPENPYXL() \
  if (Python("-c \"import openpyxl\"") != 0) FISK_MISSING("no python3 with openpyxl (scripts/bootstrap installs it)")
#endif

// The workbook as openpyxl reads it, each cell as the text of [value, type, number
// format, fill colour], natively (the Windows build under Wine has no
// Python beside it: the end-to-end tests read its files there).
constexpr const char* kDump = R"(
import datetime, json, sys
import openpyxl
book = openpyxl.load_workbook(sys.argv[1])
out = {}
for sheet in book.worksheets:
    rows = []
    for row in sheet.iter_rows():
        cells = []
        for c in row:
            v = c.value
            if isinstance(v, datetime.datetime):
                v = v.isoformat(sep=" ")
            fill = c.fill.fgColor.rgb if c.fill and c.fill.fill_type == "solid" else None
            cells.append(json.dumps([v, c.data_type, c.number_format, fill], ensure_ascii=False,
                                    separators=(",", ":")))
        rows.append(cells)
    out[sheet.title] = {"rows": rows, "freeze": sheet.freeze_panes, "filter": sheet.auto_filter.ref}
json.dump(out, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
)";

TEST(WriteXlsx, TheRegistersAndTheChangesAsOpenpyxlReadsThem) {
  NEED_OPENPYXL();
  test::WorkDir dir;
  Report report;
  report.today = testing::kToday;
  // 40000 characters, above the 32767 a cell holds, so the address has to be cut on its way
  // through the whole writer.
  const std::string long_address = Repeat("я", 40000);
  for (auto& keys : {
           std::initializer_list<std::pair<std::string, std::string>>{
               {"serialNumber", "0000243031"}, {"RNM", "0000000001012345"}, {"INN", "0012345678"},
               {"fn_serial", "9999078900000001"}, {"dateTime_end", "2025-06-07 00:00:00"},
               {"organizationName", "=1+1"}, {"modelName", "-x"}, {"ofdName", "@x"}, {"hostname", "Касса-1"},
               {"address", "+7"}, {"bootVersion", "2023-01-10"}, {"current_time", "2025-06-10 08:05:09"}},
           std::initializer_list<std::pair<std::string, std::string>>{
               {"serialNumber", "0087654321"}, {"hostname", std::string("WS-\xff\x01")},
               {"current_time", "17.12.2026 10:00:00"}, {"address", long_address}},
       }) {
    Register reg = testing::MakeRegister(keys);
    // The assessment reads the register, so it is made before the register is moved into the
    // report.
    Assessment a = Assess(reg, report.today, report.limits);
    report.Add(std::move(reg), std::move(a));
  }
  // This flag alone decides whether the sheet of changes is written; events without it would be
  // ignored.
  report.history.kept = true;
  // Given newest first, because the writer keeps the order of the vector and does not sort. The
  // second event has no old or new value, to show what empty texts become.
  report.history.events = {
      {report.today, EventKind::kFnReplaced, "0000243031", "Касса-1", "9999078900000000", "9999078900000001"},
      {report.today - 3, EventKind::kNew, "0087654321", "WS-02", "", ""},
  };
  ASSERT_FALSE(WriteXlsx(report, "registers.xlsx"));
  EXPECT_EQ(test::Names(dir.path()), (std::set<std::string>{"registers.xlsx"})) << "temporary files left behind";

  ASSERT_FALSE(platform::WriteFile("dump.py", kDump));
  ASSERT_EQ(Python("dump.py registers.xlsx dump.json"), 0);
  const auto parsed = util::json::Parse(test::Slurp(dir / "dump.json").value_or(""));
  ASSERT_TRUE(parsed.ok()) << parsed.error.message();
  const util::json::Value& book = parsed.value;

  const util::json::Value* sheet = book.Find("ККТ");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->Find("freeze")->string(), "A2");
  // Columns A to V are 22, indexes 0 to 21 below; row 1 is the header and rows 2 and 3 are the two
  // registers.
  EXPECT_EQ(sheet->Find("filter")->string(), "A1:V3");
  const auto& rows = sheet->Find("rows")->array();
  ASSERT_EQ(rows.size(), 3u);
  // Both indexes count from 0, with row 0 the header. A cell comes back as a string that itself
  // holds JSON, so the checks compare it exactly, type and format included.
  auto cell = [&](size_t row, size_t col) { return rows[row].array().at(col).string(); };
  EXPECT_EQ(cell(0, 0), R"(["Статус","s","General","FFD9D9D9"])");  // the header
  EXPECT_EQ(cell(0, 21), R"(["Записи в других папках","s","General","FFD9D9D9"])");
  const std::string text = R"("s","General",null])";
  // the critical register: identifiers as texts with every digit, formula starters as texts
  EXPECT_EQ(cell(1, 0), R"(["критично","s","General","FFF4C7C3"])");
  EXPECT_EQ(cell(1, 2), R"(["Касса-1",)" + text);
  EXPECT_EQ(cell(1, 3), R"(["-x",)" + text);
  EXPECT_EQ(cell(1, 4), R"(["0000243031",)" + text);
  EXPECT_EQ(cell(1, 5), R"(["0000000001012345",)" + text);
  EXPECT_EQ(cell(1, 6), R"(["0012345678",)" + text);
  EXPECT_EQ(cell(1, 7), R"(["=1+1",)" + text);
  EXPECT_EQ(cell(1, 8), R"(["+7",)" + text);
  EXPECT_EQ(cell(1, 9), R"(["@x",)" + text);
  EXPECT_EQ(cell(1, 10), R"(["9999078900000001",)" + text);
  // dates as dates, days as numbers
  EXPECT_EQ(cell(1, 11), R"(["2025-06-07 00:00:00","d","yyyy-mm-dd",null])");
  // Days from 2025-06-10, the tests' today, to 2025-06-07.
  EXPECT_EQ(cell(1, 12), R"([-3,"n","General",null])");
  EXPECT_EQ(cell(1, 16), R"(["2023-01-10 00:00:00","d","yyyy-mm-dd",null])");
  // The time is the fraction of the day number: 08:05:09 is 29109 seconds, and 29109 / 86400 is
  // added to day 45818. The seconds must survive that division and the reader's rounding.
  EXPECT_EQ(cell(1, 18), R"(["2025-06-10 08:05:09","d","yyyy-mm-dd hh:mm:ss",null])");
  // Zero is a value and is written; compare the same column of the next register, where there is
  // no number and the cell is left out.
  EXPECT_EQ(cell(1, 19), R"([0,"n","General",null])");
  // the other: a date in another form stays text; texts made fit; an empty cell is empty
  EXPECT_EQ(cell(2, 0), R"(["внимание","s","General","FFFFEB9C"])");
  // The stray byte 0xFF and the control character 0x01 become one U+FFFD each.
  EXPECT_EQ(cell(2, 2), "[\"WS-\uFFFD\uFFFD\"," + text);
  // Sizes are in bytes: 32766 "я" of two bytes each, then the ellipsis of three.
  EXPECT_EQ(cell(2, 8).size(), (R"(["",)" + text).size() + 2 * (kXlsxCellMax - 1) + 3);
  EXPECT_EQ(cell(2, 18), R"(["17.12.2026 10:00:00",)" + text);
  EXPECT_EQ(cell(2, 19), R"([null,"n","General",null])");

  const util::json::Value* changes = book.Find("Изменения");
  ASSERT_NE(changes, nullptr);
  EXPECT_EQ(changes->Find("freeze")->string(), "A2");
  EXPECT_EQ(changes->Find("filter")->string(), "A1:F3");
  // Joins each row's cells into one bracketed line, so that a single comparison covers values,
  // types, formats and row order.
  std::string events;
  for (const auto& row : changes->Find("rows")->array()) {
    std::string line;
    for (const auto& c : row.array()) line += (line.empty() ? "[" : ",") + c.string();
    events += line + "]\n";
  }
  // Empty old and new values are skipped by the writer, and openpyxl reports such cells as null
  // with type "n".
  EXPECT_EQ(events,
            R"([["Дата","s","General","FFD9D9D9"],["Событие","s","General","FFD9D9D9"],)"
            R"(["Заводской номер","s","General","FFD9D9D9"],["Рабочая станция","s","General","FFD9D9D9"],)"
            R"(["Было","s","General","FFD9D9D9"],["Стало","s","General","FFD9D9D9"]])"
            "\n"
            R"([["2025-06-10 00:00:00","d","yyyy-mm-dd",null],[")" +
                std::string(EventKindText(EventKind::kFnReplaced)) +
                R"(","s","General",null],["0000243031","s","General",null],["Касса-1","s","General",null],)"
                R"(["9999078900000000","s","General",null],["9999078900000001","s","General",null]])"
                "\n"
                R"([["2025-06-07 00:00:00","d","yyyy-mm-dd",null],[")" +
                std::string(EventKindText(EventKind::kNew)) +
                R"(","s","General",null],["0087654321","s","General",null],["WS-02","s","General",null],)"
                R"([null,"n","General",null],[null,"n","General",null]])"
                "\n");

  // without a history: the register sheet alone
  report.history = History{};
  ASSERT_FALSE(WriteXlsx(report, "plain.xlsx"));
  ASSERT_EQ(Python("dump.py plain.xlsx plain.json"), 0);
  const auto plain = util::json::Parse(test::Slurp(dir / "plain.json").value_or(""));
  ASSERT_TRUE(plain.ok());
  // The dump has one key per sheet, so one key means that no empty sheet of changes was added.
  EXPECT_EQ(plain.value.object().size(), 1u);
  EXPECT_NE(plain.value.Find("ККТ"), nullptr);
}

// The rows are made a batch at a time beside the thread that writes them: a fleet of
// several batches comes out whole and in the report's order.
TEST(WriteXlsx, AFleetOfManyBatchesKeepsEveryRowInOrder) {
  NEED_OPENPYXL();
  test::WorkDir dir;
  Report report;
  report.today = testing::kToday;
  // With 512 rows to a batch, 1300 rows make three: 512, 512 and 276, the last one partly filled.
  for (int i = 0; i < 1300; ++i) {
    // 7919 and 1300 share no factor, so each serial from 0 to 1299 comes up once, in scattered
    // order: 0, 119, 238 and so on. A row lost, doubled or moved therefore changes the list.
    Register reg = testing::MakeRegister({{"serialNumber", fmt::format("{:010}", i * 7919 % 1300)},
                                          {"fn_serial", "9999078900000001"},
                                          {"dateTime_end", i % 3 ? "2025-06-07 00:00:00" : "2026-06-07 00:00:00"}});
    Assessment a = Assess(reg, report.today, report.limits);
    report.Add(std::move(reg), std::move(a));
  }
  // Taken from the report's rows after all are added, so the test follows the report's own order
  // whatever that is.
  std::string expected;
  for (const Row& r : report.rows) expected += std::string(r.reg->current().text(kSerial)) + "\n";
  ASSERT_FALSE(WriteXlsx(report, "registers.xlsx"));
  ASSERT_FALSE(platform::WriteFile("serials.py", R"(
import sys
import openpyxl
sheet = openpyxl.load_workbook(sys.argv[1], read_only=True)["ККТ"]
with open(sys.argv[2], "w", encoding="utf-8") as out:
    for row in sheet.iter_rows(min_row=2, values_only=True):
        out.write(f"{row[4]}\n")
)"));
  // The script starts at row 2, past the header, and takes index 4, the serial number. Serials
  // stored as numbers would lose their leading zeros and fail the comparison.
  ASSERT_EQ(Python("serials.py registers.xlsx serials.txt"), 0);
  EXPECT_EQ(test::Slurp(dir / "serials.txt").value_or(""), expected);
}

// The folder "missing" is not created, so the file cannot be opened there. The error must name the
// file, since the path is what the user can act on.
TEST(WriteXlsx, AFolderThatCannotBeWrittenIsAnError) {
  test::WorkDir dir;
  Report report;
  const util::Error err = WriteXlsx(report, platform::JoinPath("missing", "registers.xlsx"));
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("registers.xlsx"), std::string::npos) << err.message();
}

}  // namespace
}  // namespace report
