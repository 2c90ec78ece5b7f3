/*
 * Writes the register table as CSV, taking the titles and the cells from Columns(). Texts pass
 * through AppendCsvText, which decides on guarding and quoting, while day counts go around it.
 * Each row is put together in one reused buffer and handed to the Sink whole.
 */
#include "report/csv.h"

#include <algorithm>

#include "report/columns.h"

namespace report {
namespace {

void AppendCsvText(std::string_view text, std::string& out) {
  const bool guard = !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                                       text[0] == '\t' || text[0] == '\r');
  const bool quote = std::any_of(text.begin(), text.end(), [](char c) { return c == ';' || c == '"' || c == '\r' || c == '\n'; });
  // The quotation mark goes before the apostrophe, so that the apostrophe is part of the cell's
  // content.
  if (quote) out += '"';
  if (guard) out += '\'';
  if (!quote) {
    out += text;
    return;
  }
  for (size_t at = 0;;) {
    const size_t mark = text.find('"', at);
    if (mark == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    // Copies up to and including the mark; the line after it adds the second one.
    out += text.substr(at, mark + 1 - at);
    out += '"';
    at = mark + 1;
  }
  out += '"';
}

}  // namespace

std::string CsvText(std::string_view text) {
  std::string cell;
  AppendCsvText(text, cell);
  return cell;
}

void WriteCsv(const Report& report, Sink& out) {
  const auto& columns = Columns();
  std::string line = "\xEF\xBB\xBF";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += ';';
    AppendCsvText(columns[i].title, line);
  }
  line += "\r\n";
  out.Append(line);
  std::string scratch;
  for (const Row& row : report.rows) {
    line.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) line += ';';
      // The cell may point into scratch, so it is appended before the next column reuses that
      // string.
      const Cell cell = columns[i].cell(row, scratch);
      if (columns[i].kind == ColumnKind::kNumber) {
        // The guard would turn -3 into '-3, a text.
        line += cell.text;
      } else {
        AppendCsvText(cell.text, line);
      }
    }
    line += "\r\n";
    out.Append(line);
  }
}

}  // namespace report
