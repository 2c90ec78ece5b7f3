// The register table's columns, shared by the page, the CSV and the spreadsheet file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report/report.h"

namespace report {

enum class ColumnKind {
  kText,    // compared as text
  kNumber,  // a whole number of days (sorted as a number, written as a number)
  kDate,    // "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" (sorted as a date)
  kStatus,  // the status, sorted from the most urgent
};

struct Cell {
  std::string_view text;             // as shown
  std::optional<int64_t> number;     // kNumber, kStatus: the value to sort by
};

// Where the page shows a column; the CSV and the spreadsheet file show every column alike.
enum class PagePlace {
  kColumn,  // a column of the table
  kWide,    // a column of the table that gets room for long texts
  kWhole,   // a column of the table whose texts (codes) never break across lines
  kDetail,  // in the row's detail line (a column of the table only when the reader chooses it)
};

// A choice of one column's values that the page offers beside its text filter.
enum class PageFilter {
  kNone,
  kOrganisation,
  kWorkstation,
};

struct Column {
  std::string_view title;  // Russian
  ColumnKind kind;
  // The row's cell. A text that the row does not hold as it is shown is made in
  // `scratch`: the cell stays valid while the row and `scratch` are left unchanged.
  Cell (*cell)(const Row& row, std::string& scratch);
  PagePlace place = PagePlace::kColumn;
  PageFilter filter = PageFilter::kNone;
};

// In the order shown.
const std::vector<Column>& Columns();

// The reasons of a row joined with "; ".
std::string ReasonsText(const Assessment& a);

}  // namespace report
