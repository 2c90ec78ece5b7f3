// The register table's columns, shared by the page and the spreadsheet file.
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

struct Column {
  std::string_view title;  // Russian
  ColumnKind kind;
  // The row's cell. A text that the row does not hold as it is shown is made in
  // `scratch`: the cell stays valid while the row and `scratch` are left unchanged.
  Cell (*cell)(const Row& row, std::string& scratch);
};

// In the order shown.
const std::vector<Column>& Columns();

// The reasons of a row joined with "; ".
std::string ReasonsText(const Assessment& a);

}  // namespace report
