// registers.xlsx: the register table as a spreadsheet file, for the people who open the
// report in Excel or LibreOffice (registers.csv stays for programs). Written with
// libxlsxwriter in its constant-memory mode: a row at a time, whatever the fleet's size.
// Our part of each cell (the text made fit, the date read, the width measured) is done on
// a thread of its own, a batch of rows at a time, beside the one that passes the cells to
// libxlsxwriter.
//
// Sheet "ККТ": a header row of the columns' Russian titles (Columns(), as the CSV), frozen,
// with an autofilter over the table; one row per register in the report's order. Every
// record text is a text cell, never a formula or a number: serial numbers, RNM, INN and
// FN numbers keep their leading zeros and all their digits, "=1+1" stays "=1+1". Dates
// that read in the collector's form are date cells (yyyy-mm-dd, with the time where the
// text has one), other date texts stay text; days are numbers; the status cell is
// coloured (critical red, warning yellow, ok green). Column widths follow the texts.
//
// Sheet "Изменения", only when the run keeps a history (History::kept): the events,
// newest first, with the same header, freeze and filter: date, event, serial number,
// workstation, old and new value.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pkg/util/error.h"
#include "report/report.h"

namespace report {

// The most characters (UTF-16 code units, as Excel counts them) that a cell holds.
inline constexpr size_t kXlsxCellMax = 32767;

// A record text as a cell may hold it: each byte that is not part of a UTF-8 sequence,
// each control character that XML forbids (U+0000 to U+001F but tab, line feed and
// carriage return) and U+FFFE and U+FFFF as U+FFFD; a text longer than kXlsxCellMax cut
// at a character (never inside one) and ended with "…". The text itself when it needs
// none of that, otherwise the result made in `scratch`.
std::string_view XlsxText(std::string_view text, std::string& scratch);

// Writes the workbook into the new file `path`, which must not be open elsewhere.
// libxlsxwriter's own temporary files go into the system's temporary folder (TMP or TEMP
// on Windows, TMPDIR or /tmp on Linux; the working directory when none takes them) and
// are gone when it returns (at once on Linux; on Windows they are deleted on closing).
// The failure of libxlsxwriter, in Russian with its cause.
// `history`, where given, is waited for before the sheet of events reads report.history;
// its failure is returned as it is.
util::Error WriteXlsx(const Report& report, const std::string& path,
                      const std::function<util::Error()>& history = {});

}  // namespace report
