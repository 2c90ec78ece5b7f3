/*
 * Exercises the history database on real files in a temporary working directory. Small fleets are
 * built for chosen days and passed through complete runs, after which both the returned history
 * and the stored rows are checked. Further tests cover the settings of a new file, files that must
 * be refused unchanged, waiting on a lock, and texts containing SQL.
 */
#include "report/history_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "pkg/testing/work_dir.h"
#include "report/history_run.h"
#include "report/test_records.h"

namespace report {
namespace {

using testing::kToday;

// Each register's data time is 07:00 on the run's day, so two runs with the same hosts still
// differ in data_time.
Report FleetOf(Day today, const std::vector<std::pair<std::string, std::string>>& serial_hosts) {
  Report report;
  report.today = today;
  report.made = FormatDate(today) + " 08:00:00";
  for (const auto& [serial, host] : serial_hosts) {
    Register reg = testing::MakeRegister(
        {{"serialNumber", serial}, {"hostname", host}, {"current_time", FormatDate(today) + " 07:00:00"}});
    // Assessed before the move below, which leaves `reg` without usable contents.
    const Assessment a = Assess(reg, today, report.limits);
    report.Add(std::move(reg), a);
  }
  return report;
}

// One run as the program makes it: lock, compare, fill, record, commit.
History RunOnce(const std::string& path, Report report) {
  // An error converts to true, so EXPECT_FALSE means success. `pending` is destroyed on return,
  // and the next call opens the file anew, so what carries over between runs comes from the file.
  auto opened = OpenHistory(path, report.today);
  EXPECT_TRUE(opened.ok()) << opened.error.message();
  PendingHistory pending = std::move(opened.value);
  EXPECT_FALSE(StartHistory(pending, report));
  EXPECT_FALSE(pending.Record(report));
  EXPECT_FALSE(pending.db->Commit());
  return report.history;
}

// Three runs on consecutive days: register 1 moves on the second day, and register 2 is missing on
// the second and returns on the third.
TEST(HistoryDb, RunsEventsAndStatesAcrossRuns) {
  test::WorkDir dir;
  RunOnce("h.sqlite", FleetOf(kToday, {{"0000000001", "KASSA-1"}, {"0000000002", "KASSA-2"}}));
  RunOnce("h.sqlite", FleetOf(kToday + 1, {{"0000000001", "KASSA-3"}}));
  const History h = RunOnce("h.sqlite", FleetOf(kToday + 2, {{"0000000001", "KASSA-3"}, {"0000000002", "KASSA-2"}}));

  ASSERT_TRUE(h.kept);
  std::vector<std::string> seen;
  for (const Event& e : h.events) {
    seen.push_back(FormatDate(e.day) + " " + e.serial + " " + std::string(EventKindName(e.kind)) + " " +
                   e.old_value + ">" + e.new_value);
  }
  // Newest day first, and by serial within a day, though the events were recorded oldest first.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "2025-06-12 0000000002 back >KASSA-2",
                      "2025-06-11 0000000001 moved KASSA-1>KASSA-3",
                      "2025-06-11 0000000002 gone KASSA-2>",
                      "2025-06-10 0000000001 new >KASSA-1",
                      "2025-06-10 0000000002 new >KASSA-2",
                  }));
  ASSERT_EQ(h.runs.size(), 3u);
  EXPECT_EQ(h.runs[0].day, kToday);
  // One register was in the second run's report, so its three counts add up to 1.
  EXPECT_EQ(h.runs[1].ok + h.runs[1].warning + h.runs[1].critical, 1u);
  EXPECT_EQ(h.registers.at("0000000001").first_seen, kToday);
  // The third run found register 1 unchanged, so the date of the move stays.
  EXPECT_EQ(h.registers.at("0000000001").last_change, kToday + 1);
  EXPECT_EQ(h.registers.at("0000000002").last_change, kToday + 2);
  // Register 2 vanished in the second run, and `vanished` holds just the current run's losses.
  EXPECT_TRUE(h.vanished.empty());

  auto db = HistoryDb::Open("h.sqlite");
  ASSERT_TRUE(db.ok());
  auto last = db.value->LastRunDay();
  EXPECT_EQ(last.value, kToday + 2);
  auto known = db.value->Known();
  // The second serial was never recorded; it must be passed over without an error.
  ASSERT_FALSE(db.value->LoadStates({"0000000001", "0000000009"}, known.value));
  ASSERT_TRUE(known.value.at("0000000001").state);
  EXPECT_EQ(known.value.at("0000000001").state->hostname, "KASSA-3");
  // as it was at the run before but for a day newer data: that is stored too
  EXPECT_EQ(known.value.at("0000000001").data_time, FormatDate(kToday + 2) + " 07:00:00");
  EXPECT_EQ(known.value.at("0000000001").state->current_time, FormatDate(kToday + 2) + " 07:00:00");
  EXPECT_EQ(known.value.at("0000000002").last_seen, kToday + 2);
  EXPECT_FALSE(known.value.at("0000000002").gone);
}

TEST(HistoryDb, AFreshFileGetsTheSchemaAndItsSettings) {
  test::WorkDir dir;
  // The temporary object is gone at the end of this statement, so the values below are read from
  // the file through a separate plain connection.
  ASSERT_TRUE(HistoryDb::Open("h.sqlite").ok());
  auto db = sql::Database::Open("h.sqlite");
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(db.value.QueryInt("PRAGMA user_version").value, kHistorySchemaVersion);
  EXPECT_EQ(db.value.QueryInt("PRAGMA application_id").value, kHistoryApplicationId);
  EXPECT_EQ(db.value.QueryText("PRAGMA journal_mode").value, "delete");
  EXPECT_EQ(db.value.QueryInt("SELECT count(*) FROM sqlite_schema WHERE name IN ('runs','registers','events')").value,
            3);
}

// Files the history cannot use: each refused with a Russian message, and left as it was.
TEST(HistoryDb, RefusesWhatItCannotUseAndLeavesIt) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer.
    void (*make)();
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a text file", [] { test::Put("h.sqlite", "serial;hostname\n0000000001;KASSA-1\n"); },
       "не база истории fiskarium-report (это не база SQLite)"},
      {"another program's database",
       [] {
         auto db = sql::Database::Open("h.sqlite");
         EXPECT_FALSE(db.value.Exec("CREATE TABLE t(x); INSERT INTO t VALUES(1)"));
       },
       "не база истории fiskarium-report (это другая база SQLite)"},
      {"a newer version",
       [] {
         ASSERT_TRUE(HistoryDb::Open("h.sqlite").ok());
         auto db = sql::Database::Open("h.sqlite");
         // Raises the number alone on an otherwise valid history, so that the refusal can come
         // from the version check and not from the checks before it.
         EXPECT_FALSE(db.value.Exec("PRAGMA user_version=2"));
       },
       "база истории создана более новой версией fiskarium-report (версия схемы 2"},
      {"a damaged database",
       [] {
         RunOnce("h.sqlite", FleetOf(kToday, {{"0000000001", "KASSA-1"}, {"0000000002", "KASSA-2"}}));
         // the registers table's root page (the 3rd, 4096 bytes each) turned into noise
         std::string bytes = test::Slurp("h.sqlite").value();
         ASSERT_GT(bytes.size(), 4u * 4096);
         // Bytes 8200 to 12287 are overwritten. The first page stays intact, so the file is still
         // recognised as SQLite and the damage is left for quick_check. Both messages for damage
         // contain the expected word, whichever way SQLite reports it.
         for (size_t i = 2 * 4096 + 8; i < 3 * 4096; ++i) bytes[i] = static_cast<char>(i * 7);
         test::Put("h.sqlite", bytes);
       },
       "повреждена"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WorkDir dir;
    c.make();
    // Taken after the file is prepared and compared after Open, to show that a refusal changes no
    // byte; the missing journal shows that no write was left unfinished.
    const std::string before = test::Slurp("h.sqlite").value();
    auto db = HistoryDb::Open("h.sqlite", 100);
    ASSERT_FALSE(db.ok());
    EXPECT_NE(db.error.message().find(c.message), std::string::npos) << db.error.message();
    EXPECT_NE(db.error.message().find("h.sqlite"), std::string::npos) << db.error.message();
    EXPECT_EQ(test::Slurp("h.sqlite").value(), before);
    EXPECT_FALSE(test::Slurp("h.sqlite-journal").has_value());
  }
}

// Another process's lock: the run waits, then gives up with SQLITE_BUSY and a message.
TEST(HistoryDb, ALockedDatabaseIsBusyAfterTheWait) {
  test::WorkDir dir;
  ASSERT_TRUE(HistoryDb::Open("h.sqlite").ok());
  auto holder = sql::Database::Open("h.sqlite");
  // An exclusive lock keeps readers out too, so Open already fails at its first check.
  ASSERT_FALSE(holder.value.Exec("BEGIN EXCLUSIVE"));
  auto db = HistoryDb::Open("h.sqlite", 50);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error.code(), SQLITE_BUSY);
  EXPECT_NE(db.error.message().find("занята другим запуском"), std::string::npos) << db.error.message();

  // An immediate transaction blocks other writers but still lets them read. The schema is current,
  // so Open has nothing to migrate and succeeds; Begin is then the call that meets the lock.
  ASSERT_FALSE(holder.value.Exec("ROLLBACK; BEGIN IMMEDIATE"));
  auto second = HistoryDb::Open("h.sqlite", 50);  // reading is allowed beside a writer
  ASSERT_TRUE(second.ok()) << second.error.message();
  const util::Error err = second.value->Begin();
  EXPECT_EQ(err.code(), SQLITE_BUSY) << err.message();
}

// Texts from the records go in as values: quotes and SQL in a register's texts are kept
// as they are.
TEST(HistoryDb, RecordTextsAreValues) {
  test::WorkDir dir;
  // The quote and parenthesis would end a literal if the text were pasted into the SQL.
  const std::string host = "K'1\"); DROP TABLE events; --";
  RunOnce("h.sqlite", FleetOf(kToday, {{"0000000001", host}}));
  const History h = RunOnce("h.sqlite", FleetOf(kToday + 1, {{"0000000001", host}}));
  // The second run sees the same host and adds no event, so one kNew event remains; this also
  // shows that the events table survived and the text came back intact.
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0].hostname, host);
}

}  // namespace
}  // namespace report
