// The history's part in a run of the report.
#pragma once

#include <memory>
#include <string>

#include "pkg/util/error.h"
#include "report/history_db.h"
#include "report/report.h"

namespace report {

// Opens the history database at `path`, takes its lock, and records this run in its
// transaction: the run, its events against the registers' stored states, the new
// states; then fills report.history from it. Returns the database to be committed once
// the report's files are written (dropped, it records nothing). Returns null, with
// report.history.note saying why, when the run must not be recorded: its day is earlier
// than the latest run's.
util::Result<std::unique_ptr<HistoryDb>> RecordHistory(const std::string& path, Report& report,
                                                       int busy_milliseconds = kHistoryBusyMilliseconds);

}  // namespace report
