/*
 * Turns the history's events into a semicolon-separated table, building each row in full before
 * the sink gets it.
 */
#include "report/events_csv.h"

#include "report/csv.h"

namespace report {

void WriteEventsCsv(const Report& report, Sink& out) {
  out.Append("\xEF\xBB\xBF" "Дата;Заводской номер;Рабочая станция;Событие;Код события;Было;Стало\r\n");
  std::string line;
  for (const Event& e : report.history.events) {
    // The day goes in without CsvText: its digits and hyphens cannot clash with the separator.
    line = FormatDate(e.day);
    for (std::string_view cell : {std::string_view(e.serial), std::string_view(e.hostname), EventKindText(e.kind),
                                  EventKindName(e.kind), std::string_view(e.old_value),
                                  std::string_view(e.new_value)}) {
      line += ';';
      line += CsvText(cell);
    }
    line += "\r\n";
    out.Append(line);
  }
}

}  // namespace report
