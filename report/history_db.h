// The history database of the report (SQLite, one file): the runs, the events, and the
// latest state of every register ever seen. Its schema is a stable interface for the
// users' own queries (README, "История"); PRAGMA user_version tells its version.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pkg/util/error.h"
#include "report/changes.h"
#include "report/history.h"
#include "report/report.h"
#include "report/sqlite.h"

namespace report {

// The version of the schema this program writes (PRAGMA user_version).
inline constexpr int kHistorySchemaVersion = 1;
// PRAGMA application_id of the history database: "FSKR".
inline constexpr int kHistoryApplicationId = 0x46534B52;
// How long a run waits for another run's lock before it gives up.
inline constexpr int kHistoryBusyMilliseconds = 10000;

// A history database, open. Every failure is an error whose message is in Russian and
// names the file; a database that is busy after the wait gives an error whose code()
// is SQLITE_BUSY (5).
class HistoryDb {
 public:
  // Opens the file, making it when missing, with a rollback journal (DELETE, which works
  // where WAL does not: network shares) and synchronous FULL. Refused, the file left
  // as it is: a file that is not an SQLite database or not a history database, one that
  // fails PRAGMA quick_check, one of a newer schema version. One of an older version is
  // brought up to this one in one transaction.
  static util::Result<std::unique_ptr<HistoryDb>> Open(const std::string& path,
                                                       int busy_milliseconds = kHistoryBusyMilliseconds);
  ~HistoryDb();  // a transaction not committed is rolled back

  // Takes the write lock (BEGIN IMMEDIATE) for the run.
  util::Error Begin();
  // The day of the latest run recorded; none before the first.
  util::Result<std::optional<Day>> LastRunDay();
  // Every register recorded, by serial number, without its state (KnownRegister::hash
  // tells whether it is as it was).
  util::Result<std::unordered_map<std::string, KnownRegister>> Known();
  // Reads the states of these registers of `known` (those not in it passed over).
  util::Error LoadStates(const std::vector<std::string>& serials,
                         std::unordered_map<std::string, KnownRegister>& known);
  // The events of the last 90 days up to `today` and the runs of the last 365 before
  // it (the latest of each day) as recorded: History::events and History::runs, this
  // run's not yet among them (AddRun). Needs no report: it may run while the records
  // are read.
  util::Error LoadPeriod(Day today, History& history);
  // Records the run of `report` (its day, `made`, its counts), its events, and the
  // registers' states: `known` as Known() gave it before these events. May run on
  // another thread than the calls before and after it, never at once with them.
  // `hashes`, where given: StateHash of each row, in the report's order.
  util::Error Record(const Report& report, const std::vector<Event>& events,
                     const std::unordered_map<std::string, KnownRegister>& known,
                     const std::vector<uint64_t>* hashes = nullptr);
  util::Error Commit();

  const std::string& path() const { return path_; }

 private:
  HistoryDb(std::string path, sql::Database db) : path_(std::move(path)), db_(std::move(db)) {}
  util::Error Migrate();
  util::Error Fail(const util::Error& err) const;

  std::string path_;
  sql::Database db_;
  int busy_milliseconds_ = kHistoryBusyMilliseconds;
  bool in_transaction_ = false;
};

// What the outputs show, from LoadPeriod's history: this run's events added (then
// newest first, by serial number, by kind) and its counts, every register's first seen
// and last change from `known` (as Known() gave it) and `events`, `vanished` from
// `events`; kept.
void AddRun(const Report& report, const std::vector<Event>& events,
            const std::unordered_map<std::string, KnownRegister>& known, History& history);

// One step of the schema: the statements that bring version `to` - 1 to `to`.
struct SchemaStep {
  int to;
  const char* sql;
};
// Every step, from an empty file to kHistorySchemaVersion.
const std::vector<SchemaStep>& SchemaSteps();

}  // namespace report
