// The history's part in a run of the report.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pkg/util/error.h"
#include "report/changes.h"
#include "report/history_db.h"
#include "report/report.h"

namespace report {

// A run being recorded: the database in its transaction, the run's events, and what was
// known before them. Record() it (it may run while the report's files are written),
// then Commit() the database; dropped, it records nothing.
struct PendingHistory {
  std::unique_ptr<HistoryDb> db;  // null: nothing to record
  std::vector<Event> events;
  std::unordered_map<std::string, KnownRegister> known;
  std::optional<Day> last_day;    // of the latest run recorded
  History period;                 // HistoryDb::LoadPeriod's
  std::vector<uint64_t> hashes;   // StateHash of each row of the report

  util::Error Record(const Report& report) { return db->Record(report, events, known, &hashes); }
};

// Opens the history database at `path`, takes its lock and reads what it knows: all
// that needs no report, so that it may run while the records are read.
// `today`: the run's day.
util::Result<PendingHistory> OpenHistory(const std::string& path, Day today,
                                         int busy_milliseconds = kHistoryBusyMilliseconds);

// Finds this run's events against what `pending` knows and fills report.history.
// Leaves pending.db null (nothing to record), with report.history.note saying why, when
// the run must not be recorded: its day is earlier than the latest run's.
util::Error StartHistory(PendingHistory& pending, Report& report);

}  // namespace report
