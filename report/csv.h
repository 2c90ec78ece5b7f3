// registers.csv: the register table for spreadsheets as Russian users open them.
#pragma once

#include <string>
#include <string_view>

#include "report/output.h"
#include "report/report.h"

namespace report {

// One text cell: a text that begins with "=", "+", "-", "@", a tab or a carriage return
// gets a leading apostrophe, so that a spreadsheet takes it as text and never as a
// formula; then a cell holding ";", a quotation mark, a carriage return or a line
// feed is put in quotation marks with each quotation mark doubled (RFC 4180).
std::string CsvText(std::string_view text);

// UTF-8 with a byte-order mark, ";" between cells, CRLF after each row, a header row of
// the columns' Russian titles, one row per register in the report's order. Numbers of
// days are written as plain numbers (a negative one stays a number).
void WriteCsv(const Report& report, Sink& out);

}  // namespace report
