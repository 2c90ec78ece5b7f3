/*
 * Keeps the fleet's history in one SQLite file and turns it into what the outputs show. Open
 * checks the file in a read transaction before writing, then creates or upgrades the schema. A run
 * then takes the write lock with Begin, reads the previous registers with Known and LoadStates,
 * and stores its results with Record and Commit. LoadPeriod reads the recent past and AddRun adds
 * the current run to it in memory. A flag tracks the open transaction, so that dropping the object
 * after an error rolls the work back.
 */
#include "report/history_db.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace report {

// Migrate runs the steps in list order and skips those up to the file's version, so they must stay
// sorted by `to`. One step may hold several statements.
const std::vector<SchemaStep>& SchemaSteps() {
  static const std::vector<SchemaStep> steps = {
      {1,
       "CREATE TABLE runs ("
       " id INTEGER PRIMARY KEY,"
       " day TEXT NOT NULL,"            // the run's --today, YYYY-MM-DD
       " made TEXT NOT NULL,"           // local time of the run, YYYY-MM-DD HH:MM:SS
       " critical INTEGER NOT NULL,"
       " warning INTEGER NOT NULL,"
       " ok INTEGER NOT NULL,"
       " registers INTEGER NOT NULL);"
       "CREATE TABLE registers ("
       " serial TEXT PRIMARY KEY,"
       " first_seen TEXT NOT NULL,"
       " last_seen TEXT NOT NULL,"
       " last_change TEXT,"
       " gone INTEGER NOT NULL,"
       " hostname TEXT NOT NULL,"
       " path TEXT NOT NULL,"
       " model TEXT NOT NULL,"
       " rnm TEXT NOT NULL,"
       " inn TEXT NOT NULL,"
       " organization TEXT NOT NULL,"
       " address TEXT NOT NULL,"
       " ofd TEXT NOT NULL,"
       " fn_serial TEXT NOT NULL,"
       " fn_end TEXT NOT NULL,"
       " licences TEXT NOT NULL,"
       " ffd TEXT NOT NULL,"
       " firmware TEXT NOT NULL,"
       " data_time TEXT NOT NULL,"
       " status TEXT NOT NULL,"
       " stale INTEGER NOT NULL,"
       " state_hash INTEGER NOT NULL) WITHOUT ROWID;"
       "CREATE TABLE events ("
       " id INTEGER PRIMARY KEY,"
       " run_id INTEGER NOT NULL REFERENCES runs(id),"
       " day TEXT NOT NULL,"
       " serial TEXT NOT NULL,"
       " hostname TEXT NOT NULL,"
       " kind TEXT NOT NULL,"
       " old_value TEXT NOT NULL,"
       " new_value TEXT NOT NULL,"
       " old_fn_end TEXT);"
       "CREATE INDEX events_by_day ON events(day);"
       "CREATE INDEX events_by_serial ON events(serial, day);"
       "CREATE INDEX events_by_run ON events(run_id);"},
  };
  return steps;
}

namespace {

constexpr int kBusy = SQLITE_BUSY;

// A NULL column gives no day. Callers decide what a missing day means: Known turns some into 0,
// LoadPeriod skips the row.
std::optional<Day> DayOrNone(const sql::Statement& st, int column) {
  if (st.IsNull(column)) return std::nullopt;
  return ParseDate(st.Text(column));
}

}  // namespace

// Both lock codes leave here as SQLITE_BUSY, so a caller has one code to test. The wait is rounded
// up to whole seconds: 50 ms gives (50 + 999) / 1000 = 1, and 10000 ms gives 10.
util::Error HistoryDb::Fail(const util::Error& err) const {
  if (err.code() == kBusy || err.code() == SQLITE_LOCKED) {
    return util::Error::New(
        fmt::format("база истории {} занята другим запуском fiskarium-report: ждали {} с (SQLite: {})", path_,
                    (busy_milliseconds_ + 999) / 1000, err.message()),
        util::ErrorKind::kOther, kBusy);
  }
  return util::Wrapf(err, "база истории {}", path_);
}

util::Result<std::unique_ptr<HistoryDb>> HistoryDb::Open(const std::string& path, int busy_milliseconds) {
  auto opened = sql::Database::Open(path);
  if (!opened.ok()) return util::Wrapf(opened.error, "база истории {}", path);
  std::unique_ptr<HistoryDb> h(new HistoryDb(path, std::move(opened.value)));
  h->busy_milliseconds_ = busy_milliseconds;
  // Set before the first statement, so that the checks below also wait for a lock instead of
  // failing at once.
  h->db_.SetBusyTimeout(busy_milliseconds);
  const std::string kept = "; файл оставлен как был, укажите другой файл (--history) или --no-history";

  // nothing is written until the file is known to be a sound history database; what it
  // is, read in one snapshot (a read transaction): another run may be making it meanwhile
  if (auto err = h->db_.Exec("BEGIN")) return h->Fail(err);
  // Set right after BEGIN: each early return below destroys `h`, and its destructor then ends the
  // transaction.
  h->in_transaction_ = true;  // rolled back when dropped
  auto check = h->db_.QueryText("PRAGMA quick_check");
  if (!check.ok()) {
    // SQLite reads the file's header on first use, not on opening, so a file of another format
    // shows up at this first query.
    if (check.error.code() == SQLITE_NOTADB) {
      return util::Errorf("файл {} - не база истории fiskarium-report (это не база SQLite){}", path, kept);
    }
    if (check.error.code() == SQLITE_CORRUPT) {
      return util::Errorf("база истории {} повреждена ({}){}", path, check.error.message(), kept);
    }
    return h->Fail(check.error);
  }
  // A sound database gives the single text "ok"; otherwise the text describes the first problem
  // found.
  if (check.value != "ok") {
    return util::Errorf("база истории {} повреждена (PRAGMA quick_check: {}){}", path, check.value, kept);
  }
  auto version = h->db_.QueryInt("PRAGMA user_version");
  auto app = h->db_.QueryInt("PRAGMA application_id");
  auto tables = h->db_.QueryInt("SELECT count(*) FROM sqlite_schema");
  for (const util::Error* err : {&version.error, &app.error, &tables.error}) {
    if (*err) return h->Fail(*err);
  }
  // The read transaction must end here: SQLite does not change the journal mode or synchronous
  // setting inside a transaction, and Migrate's BEGIN IMMEDIATE cannot be nested in one.
  if (auto err = h->Commit()) return err;
  // An empty file has no tables and version 0, and passes as a history still to be made. A
  // database with one table and application_id 0 is refused, since 1 > 0 and the id differs.
  if ((tables.value > 0 || version.value != 0) && app.value != kHistoryApplicationId) {
    return util::Errorf("файл {} - не база истории fiskarium-report (это другая база SQLite){}", path, kept);
  }
  // Compared after the application id, because another program's user_version would say nothing
  // about this schema.
  if (version.value > kHistorySchemaVersion) {
    return util::Errorf(
        "база истории создана более новой версией fiskarium-report (версия схемы {}, эта программа знает версии до "
        "{}): {}{}; обновите программу",
        version.value, kHistorySchemaVersion, path, kept);
  }
  // a page cache of 8 MiB: a larger one (the whole table of a large fleet) costs more
  // memory than it saves time; pages of a transaction beyond it go to the file early,
  // after the journal holds their old contents
  if (auto err = h->db_.Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA cache_size=-8192")) {
    return h->Fail(err);
  }
  if (version.value < kHistorySchemaVersion) {
    if (auto err = h->Migrate()) return err;
  }
  return h;
}

// The steps and the version number are committed together, so an interrupted upgrade leaves the
// old schema with its old number. On an error the transaction stays open, and Open drops the
// object, which rolls it back.
util::Error HistoryDb::Migrate() {
  if (auto err = Begin()) return err;
  // another run may have brought it up while this one waited for the lock
  auto version = db_.QueryInt("PRAGMA user_version");
  if (!version.ok()) return Fail(version.error);
  for (const SchemaStep& step : SchemaSteps()) {
    // Uses the version read under the lock, not the one Open saw. If another run has just built
    // the schema, it is 1 here, and step 1 is skipped rather than failing on tables that exist.
    if (step.to <= version.value) continue;
    if (auto err = db_.Exec(step.sql)) return Fail(util::Wrapf(err, "обновление схемы до версии {}", step.to));
  }
  const std::string pragmas = fmt::format("PRAGMA application_id={}; PRAGMA user_version={}",
                                          kHistoryApplicationId, kHistorySchemaVersion);
  if (auto err = db_.Exec(pragmas.c_str())) return Fail(err);
  return Commit();
}

// The body runs before the members are destroyed, so the connection is still open for the
// ROLLBACK. Its result is dropped, as a destructor has nobody to report it to.
HistoryDb::~HistoryDb() {
  if (in_transaction_) db_.Exec("ROLLBACK");
}

util::Error HistoryDb::Begin() {
  // IMMEDIATE takes the write lock now rather than at the first write. What the run reads
  // afterwards cannot be changed by another run before its own Commit.
  if (auto err = db_.Exec("BEGIN IMMEDIATE")) return Fail(err);
  in_transaction_ = true;
  return {};
}

util::Error HistoryDb::Commit() {
  // A COMMIT can fail as busy while a reader holds the file. The transaction is then still open,
  // so the flag stays set and the destructor rolls it back.
  if (auto err = db_.Exec("COMMIT")) return Fail(err);
  in_transaction_ = false;
  return {};
}

util::Result<std::optional<Day>> HistoryDb::LastRunDay() {
  // Days are stored as YYYY-MM-DD, so the greatest text is the latest date. On an empty table
  // max() still gives one row, holding NULL, which becomes no day.
  auto st = db_.Prepare("SELECT max(day) FROM runs");
  if (!st.ok()) return Fail(st.error);
  auto row = st.value.Step();
  if (!row.ok()) return Fail(row.error);
  return row.value ? DayOrNone(st.value, 0) : std::nullopt;
}

// Leaves `state` unset to keep the scan of a large fleet light; LoadStates fills it for the
// registers that need comparing.
util::Result<std::unordered_map<std::string, KnownRegister>> HistoryDb::Known() {
  auto st = db_.Prepare("SELECT serial, first_seen, last_seen, last_change, gone, state_hash, data_time FROM registers");
  if (!st.ok()) return Fail(st.error);
  std::unordered_map<std::string, KnownRegister> known;
  for (;;) {
    auto row = st.value.Step();
    if (!row.ok()) return Fail(row.error);
    if (!row.value) break;
    const sql::Statement& s = st.value;
    KnownRegister k;
    k.first_seen = DayOrNone(s, 1).value_or(0);
    k.last_seen = DayOrNone(s, 2).value_or(0);
    k.last_change = DayOrNone(s, 3);
    k.gone = s.Int(4) != 0;
    // SQLite integers are signed, so Record stores the hash cast to int64_t and this cast restores
    // the same bits: a hash of 2^64 - 1 is stored as -1 and comes back unchanged.
    k.hash = static_cast<uint64_t>(s.Int(5));
    k.data_time = s.Text(6);
    known.emplace(s.Text(0), std::move(k));
  }
  return known;
}

// Uses one prepared statement for the whole list. Entries already in `known` gain their state in
// place, and a serial without a row keeps its state unset.
util::Error HistoryDb::LoadStates(const std::vector<std::string>& serials,
                                  std::unordered_map<std::string, KnownRegister>& known) {
  auto st = db_.Prepare(
      "SELECT hostname, path, model, rnm, inn, organization, address, ofd, fn_serial, fn_end, licences, ffd, "
      "firmware, data_time, status, stale FROM registers WHERE serial = ?1");
  if (!st.ok()) return Fail(st.error);
  for (const std::string& serial : serials) {
    const auto k = known.find(serial);
    if (k == known.end()) continue;
    st.value.Bind(1, serial);
    auto row = st.value.Step();
    if (!row.ok()) return Fail(row.error);
    if (row.value) {
      const sql::Statement& s = st.value;
      auto state = std::make_shared<RegisterState>();
      RegisterState& r = *state;
      r.hostname = s.Text(0);
      r.path = s.Text(1);
      r.model = s.Text(2);
      r.rnm = s.Text(3);
      r.inn = s.Text(4);
      r.organization = s.Text(5);
      r.address = s.Text(6);
      r.ofd = s.Text(7);
      r.fn_serial = s.Text(8);
      r.fn_end = s.Text(9);
      r.licences = s.Text(10);
      r.ffd = s.Text(11);
      r.firmware = s.Text(12);
      r.current_time = s.Text(13);
      const std::string status = s.Text(14);
      // A text other than "critical" or "warning" is read as ok.
      r.status = status == "critical" ? Status::kCritical : status == "warning" ? Status::kWarning : Status::kOk;
      r.stale = s.Int(15) != 0;
      k->second.state = std::move(state);
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before the next serial.
    st.value.Reset();
  }
  return {};
}

// Writes in the order run, events, vanished registers, present registers, last_seen. It does not
// commit: the caller's Begin and Commit surround it, so a failure halfway can be rolled back as a
// whole. `known` must still describe the registers as they were before this run, since it decides
// between insert, update and skip.
util::Error HistoryDb::Record(const Report& report, const std::vector<Event>& events,
                              const std::unordered_map<std::string, KnownRegister>& known,
                              const std::vector<uint64_t>* hashes) {
  const std::string day = FormatDate(report.today);
  auto run = db_.Prepare("INSERT INTO runs(day, made, critical, warning, ok, registers) VALUES(?,?,?,?,?,?)");
  if (!run.ok()) return Fail(run.error);
  run.value.Bind(1, day).Bind(2, report.made);
  run.value.Bind(3, static_cast<int64_t>(report.Count(Status::kCritical)));
  run.value.Bind(4, static_cast<int64_t>(report.Count(Status::kWarning)));
  run.value.Bind(5, static_cast<int64_t>(report.Count(Status::kOk)));
  run.value.Bind(6, static_cast<int64_t>(report.rows.size()));
  if (auto err = run.value.Run()) return Fail(err);
  // Read before the event inserts, which would replace the connection's last row id with their
  // own.
  const int64_t run_id = sqlite3_last_insert_rowid(db_.handle());

  auto ev = db_.Prepare(
      "INSERT INTO events(run_id, day, serial, hostname, kind, old_value, new_value, old_fn_end) "
      "VALUES(?,?,?,?,?,?,?,?)");
  if (!ev.ok()) return Fail(ev.error);
  // The views point into the serials of `events`, which outlives both sets.
  std::unordered_set<std::string_view> changed, gone;
  for (const Event& e : events) {
    ev.value.Bind(1, run_id).Bind(2, day).Bind(3, e.serial).Bind(4, e.hostname).Bind(5, EventKindName(e.kind));
    ev.value.Bind(6, e.old_value).Bind(7, e.new_value);
    const auto k = known.find(e.serial);
    // Keeps the end date of the FN that was replaced, because the update below overwrites it in
    // the register's row. It is known only if LoadStates has filled the state; otherwise the
    // column is NULL.
    if (e.kind == EventKind::kFnReplaced && k != known.end() && k->second.state) {
      ev.value.Bind(8, k->second.state->fn_end);
    } else {
      // Bound explicitly because SQLite keeps bindings across a reset, and an earlier event's date
      // could otherwise be stored with this one.
      ev.value.BindNull(8);
    }
    if (auto err = ev.value.Run()) return Fail(err);
    // A first sighting does not count as a change, so a new register keeps a NULL last_change.
    if (e.kind != EventKind::kNew) changed.insert(e.serial);
    if (e.kind == EventKind::kGone) gone.insert(e.serial);
  }

  auto vanish = db_.Prepare("UPDATE registers SET gone = 1, last_change = ?2 WHERE serial = ?1");
  if (!vanish.ok()) return Fail(vanish.error);
  // Only the flag and the day are changed. The last known state stays in the row, ready to be
  // compared if the register returns.
  for (const std::string_view serial : gone) {
    if (auto err = vanish.value.Bind(1, serial).Bind(2, day).Run()) return Fail(err);
  }
  // the registers with a record now: a new one inserted, a known one whose state or
  // presence changed rewritten with its day, the rest only marked as seen today
  auto insert = db_.Prepare(
      "INSERT INTO registers(serial, first_seen, last_seen, last_change, gone, hostname, path, model, rnm, inn, "
      "organization, address, ofd, fn_serial, fn_end, licences, ffd, firmware, data_time, status, stale, "
      "state_hash) "
      "VALUES(?1, ?2, ?2, NULL, 0, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)");
  // Parameter ?3 is left out here on purpose: both statements share the numbering, so the same
  // Bind calls below serve either one.
  if (!insert.ok()) return Fail(insert.error);
  auto update = db_.Prepare(
      "UPDATE registers SET last_seen = ?2, last_change = coalesce(?3, last_change), gone = 0, hostname = ?4, "
      "path = ?5, model = ?6, rnm = ?7, inn = ?8, organization = ?9, address = ?10, ofd = ?11, fn_serial = ?12, "
      "fn_end = ?13, licences = ?14, ffd = ?15, firmware = ?16, data_time = ?17, status = ?18, stale = ?19, "
      "state_hash = ?20 WHERE serial = ?1");
  if (!update.ok()) return Fail(update.error);
  // as it was but for newer data: only that column
  auto newer = db_.Prepare("UPDATE registers SET data_time = ?2 WHERE serial = ?1");
  if (!newer.ok()) return Fail(newer.error);
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const Row& row = report.rows[i];
    const std::string_view serial = row.reg->current().text(kSerial);
    const auto k = known.find(std::string(serial));
    const uint64_t hash = hashes ? (*hashes)[i] : StateHash(row, report.limits);
    // The usual case, an unchanged register, avoids the full rewrite. A register marked gone takes
    // the long way even with an equal hash, since its flag must be cleared.
    if (k != known.end() && !k->second.gone && k->second.hash == hash) {
      const std::string_view data_time = row.reg->current().text(kCurrentTime);
      // Nothing to write here; last_seen is set for such rows by the single update after the loop.
      if (data_time == k->second.data_time) continue;
      if (auto err = newer.value.Bind(1, serial).Bind(2, data_time).Run()) return Fail(err);
      continue;
    }
    const RegisterState now = StateOf(row, report.limits);
    sql::Statement& p = k == known.end() ? insert.value : update.value;
    p.Bind(1, serial).Bind(2, day);
    if (k != known.end()) {
      // A state may differ without giving an event. NULL then makes coalesce keep the earlier
      // last_change.
      if (changed.count(serial)) {
        p.Bind(3, day);
      } else {
        p.BindNull(3);
      }
    }
    p.Bind(4, now.hostname).Bind(5, now.path).Bind(6, now.model).Bind(7, now.rnm).Bind(8, now.inn);
    p.Bind(9, now.organization).Bind(10, now.address).Bind(11, now.ofd).Bind(12, now.fn_serial);
    p.Bind(13, now.fn_end).Bind(14, now.licences).Bind(15, now.ffd).Bind(16, now.firmware);
    p.Bind(17, now.current_time).Bind(18, StatusName(now.status)).Bind(19, int64_t{now.stale ? 1 : 0});
    p.Bind(20, static_cast<int64_t>(hash));
    if (auto err = p.Run()) return Fail(err);
  }
  // Must follow the updates above: vanished registers have gone = 1 by now and so keep the day
  // they were last seen. Rows already carrying today's date are not rewritten, which spares the
  // writes on a second run of the same day.
  auto seen = db_.Prepare("UPDATE registers SET last_seen = ?1 WHERE gone = 0 AND last_seen <> ?1");
  if (!seen.ok()) return Fail(seen.error);
  if (auto err = seen.value.Bind(1, day).Run()) return Fail(err);
  return {};
}

// Replaces the events and runs in `history`. The events come unsorted, since AddRun sorts them
// together with the new ones.
util::Error HistoryDb::LoadPeriod(Day today, History& history) {
  history.events.clear();
  history.runs.clear();
  auto ev = db_.Prepare(
      "SELECT day, kind, serial, hostname, old_value, new_value FROM events WHERE day > ?1 AND day <= ?2");
  if (!ev.ok()) return Fail(ev.error);
  // The lower bound is exclusive, so the window is 90 days including today: for day 100 it covers
  // days 11 to 100. Events from an earlier run today are included.
  ev.value.Bind(1, FormatDate(today - 90)).Bind(2, FormatDate(today));
  for (;;) {
    auto row = ev.value.Step();
    if (!row.ok()) return Fail(row.error);
    if (!row.value) break;
    const sql::Statement& s = ev.value;
    const auto kind = EventKindFromName(s.Text(1));
    const auto day = DayOrNone(s, 0);
    if (!kind || !day) continue;  // not of this program's kinds: a row someone added
    history.events.push_back(Event{*day, *kind, s.Text(2), s.Text(3), s.Text(4), s.Text(5)});
  }
  // Takes the highest id of each day, which is that day's latest run. Today is excluded because
  // AddRun appends this run's counts for it; an earlier run today would otherwise give the day two
  // entries.
  auto runs = db_.Prepare(
      "SELECT day, critical, warning, ok FROM runs WHERE id IN "
      "(SELECT max(id) FROM runs WHERE day > ?1 AND day < ?2 GROUP BY day) ORDER BY day");
  if (!runs.ok()) return Fail(runs.error);
  runs.value.Bind(1, FormatDate(today - 365)).Bind(2, FormatDate(today));
  for (;;) {
    auto row = runs.value.Step();
    if (!row.ok()) return Fail(row.error);
    if (!row.value) break;
    const sql::Statement& s = runs.value;
    const auto day = DayOrNone(s, 0);
    if (!day) continue;
    history.runs.push_back(RunCounts{*day, static_cast<size_t>(s.Int(1)), static_cast<size_t>(s.Int(2)),
                                     static_cast<size_t>(s.Int(3))});
  }
  return {};
}

// Expects LoadPeriod to have filled `history` first: the events are merged and the counts
// appended, while the registers and vanished lists are rebuilt from nothing.
void AddRun(const Report& report, const std::vector<Event>& events,
            const std::unordered_map<std::string, KnownRegister>& known, History& history) {
  const Day today = report.today;
  history.events.insert(history.events.end(), events.begin(), events.end());
  std::stable_sort(history.events.begin(), history.events.end(), [](const Event& a, const Event& b) {
    // Dates are compared in reverse for newest first. Events of one register on one day follow the
    // order in which EventKind declares its values.
    if (a.day != b.day) return a.day > b.day;
    if (a.serial != b.serial) return a.serial < b.serial;
    return a.kind < b.kind;
  });
  history.runs.push_back(
      RunCounts{today, report.Count(Status::kCritical), report.Count(Status::kWarning), report.Count(Status::kOk)});
  history.registers.clear();
  history.vanished.clear();
  history.registers.reserve(known.size() + events.size());
  // These are the values from before this run; the loop below then overwrites those that this
  // run's events changed.
  for (const auto& [serial, k] : known) history.registers.emplace(serial, RegisterHistory{k.first_seen, k.last_change});
  for (const Event& e : events) {
    if (e.kind == EventKind::kNew) {
      // A new register is not in `known`, so operator[] creates its entry, with last_change left
      // empty.
      history.registers[e.serial].first_seen = today;
    } else {
      history.registers[e.serial].last_change = today;
    }
    if (e.kind == EventKind::kGone) history.vanished.push_back(e);
  }
  history.kept = true;
}

}  // namespace report
