#include "report/csv.h"

#include "report/columns.h"

namespace report {

std::string CsvText(std::string_view text) {
  std::string cell;
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                        text[0] == '\r')) {
    cell += '\'';
  }
  cell += text;
  if (cell.find_first_of(";\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void WriteCsv(const Report& report, Sink& out) {
  const auto& columns = Columns();
  std::string line = "\xEF\xBB\xBF";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += ';';
    line += CsvText(columns[i].title);
  }
  line += "\r\n";
  out.Append(line);
  for (const Row& row : report.rows) {
    line.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) line += ';';
      const Cell cell = columns[i].cell(row);
      line += columns[i].kind == ColumnKind::kNumber ? cell.text : CsvText(cell.text);
    }
    line += "\r\n";
    out.Append(line);
  }
}

}  // namespace report
