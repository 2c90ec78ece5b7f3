#include "report/history_run.h"

#include <fmt/format.h>

#include "report/changes.h"

namespace report {

util::Result<std::unique_ptr<HistoryDb>> RecordHistory(const std::string& path, Report& report,
                                                       int busy_milliseconds) {
  auto opened = HistoryDb::Open(path, busy_milliseconds);
  if (!opened.ok()) return opened.error;
  std::unique_ptr<HistoryDb> db = std::move(opened.value);
  if (auto err = db->Begin()) return err;
  auto last = db->LastRunDay();
  if (!last.ok()) return last.error;
  if (last.value && report.today < *last.value) {
    // the history runs forwards: a look back (--today in the past) is not one of its runs
    report.history.kept = false;
    report.history.note = fmt::format(
        "дата отчёта {} раньше последнего запуска в истории ({}): этот запуск в историю не записан", FormatDate(report.today),
        FormatDate(*last.value));
    return std::unique_ptr<HistoryDb>();
  }
  auto known = db->Known();
  if (!known.ok()) return known.error;
  const std::vector<Event> events = DetectChanges(known.value, report);
  if (auto err = db->Record(report, events, known.value)) return err;
  if (auto err = db->Fill(report.today, events, report.history)) return err;
  return db;
}

}  // namespace report
