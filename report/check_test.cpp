/*
 * Feeds reports built in memory to Check and CheckFailure and compares the status and the line
 * they return. ReportOf runs made-up registers and problems through MakeReport for the fixed day
 * testing::kToday, so the day counts in the expected texts stay the same whenever the tests run.
 * Perf spells out the expected performance data and Vanished adds registers lost since the last
 * run. One test compares whole lines, one holds the size and character limits under very long
 * names, and one covers a check that could not run.
 */
#include "report/check.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/util/text.h"
#include "report/test_records.h"

namespace report {
namespace {

// The registers are assessed by MakeReport with the default Limits, so the expected statuses below
// depend on those defaults as well as on the dates.
Report ReportOf(std::deque<Register> regs, std::vector<Problem> problems = {}) {
  Scan scan;
  // Taken before the move, after which the size of regs can no longer be relied on. The count
  // matters by itself: Check answers UNKNOWN when the report has zero records.
  scan.records = regs.size();
  scan.registers = std::move(regs);
  scan.problems = std::move(problems);
  return MakeReport(std::move(scan), testing::kToday, Limits{});
}

// With today at 2025-06-10, an fn_end of 2026-01-01 gives an OK register, 2025-07-01 (21 days
// left) a warning and 2025-06-01 (9 days past) a critical one. The default seen is today, so that
// fn_end alone decides the status unless a case passes an older or unreadable time.
Register Reg(std::string serial, std::string host, std::string fn_end, std::string seen = "2025-06-10 08:00:00") {
  return testing::MakeRegister({{"serialNumber", serial}, {"hostname", host}, {"dateTime_end", fn_end},
                                {"current_time", seen}});
}

// Not a directory problem, so Check only counts it: the status becomes at least WARNING, but the
// reason stays out of the line.
const Problem kBadFile{ProblemKind::kEmpty, "x/1.json", "пустой файл"};
// A directory below a given one: its reason is shown in the line, yet it raises the status no
// further than WARNING.
const Problem kClosedInside{ProblemKind::kDirectoryUnreadable, "fleet/closed",
                            "не удалось прочитать каталог: open fleet/closed: Permission denied"};
// A directory given to the report: without a critical register this makes the status UNKNOWN and
// puts the reason before the counts.
const Problem kMissingRoot{ProblemKind::kRootUnreadable, "missing",
                           "каталог для отчёта не найден: open missing: No such file or directory"};

// The perfdata with these counts of registers, critical, warning, fn_expired, stale,
// fn_end_unknown, time_unknown, problems, vanished (the rest 0).
std::string Perf(int n, int crit, int warn, int expired, int stale, int fn_unknown, int time_unknown, int problems,
                 int vanished = 0) {
  // Written out again instead of shared with Check, so that a changed label, order or threshold
  // there fails the tests. The arguments fill the braces in order, and all are int, so a swapped
  // pair would still compile.
  return fmt::format(
      " | registers={};;;0 critical={};;0;0 warning={};0;;0 fn_expired={};;0;0 stale={};0;;0 fn_end_unknown={};0;;0 "
      "time_unknown={};0;;0 time_in_future=0;0;;0 licences_unrecognised=0;;;0 several_hosts=0;0;;0 "
      "same_time_copies=0;0;;0 problems={};0;;0 vanished={};;;0",
      n, crit, warn, expired, stale, fn_unknown, time_unknown, problems, vanished);
}

// The report with registers that had a record at the last run and have none now.
Report Vanished(Report report, const std::vector<std::pair<std::string, std::string>>& serial_hosts) {
  // Added after MakeReport, when the rows already have their statuses. Check reads only the
  // vanished list of the history, and of each event only the serial and the hostname.
  report.history.kept = true;
  for (const auto& [serial, host] : serial_hosts) {
    report.history.vanished.push_back(Event{testing::kToday, EventKind::kGone, serial, host, host, ""});
  }
  return report;
}

// Each line is compared whole, so the order of the parts is tested too. In the critical case
// register 3 is given second but named first, as rows run from the most urgent. Its data of
// 2025-05-01 is 40 days old, so it counts under both fn_expired and stale, and its host "KASSA|3;"
// with a line feed comes out as "KASSA/3, ".
TEST(Check, TheOutcomesRankedWithThePluginStatuses) {
  struct Case {
    const char* name;
    Report report;
    int status;
    std::string line;
  } cases[] = {
      {"ok", ReportOf({Reg("1", "KASSA-1", "2026-01-01")}), 0, "OK - ККТ: 1, все в норме" + Perf(1, 0, 0, 0, 0, 0, 0, 0)},
      {"warning", ReportOf({Reg("1", "KASSA-1", "2026-01-01"), Reg("2", "KASSA-2", "2025-07-01")}), 1,
       "WARNING - ККТ: 2, внимание: 1 — 2 (KASSA-2): ФН истекает через 21 дн." + Perf(2, 0, 1, 0, 0, 0, 0, 0)},
      {"a file that could not be used", ReportOf({Reg("1", "KASSA-1", "2026-01-01")}, {kBadFile}), 1,
       "WARNING - ККТ: 1, проблем с файлами: 1" + Perf(1, 0, 0, 0, 0, 0, 0, 1)},
      {"a folder inside that could not be read", ReportOf({Reg("1", "KASSA-1", "2026-01-01")}, {kClosedInside}), 1,
       "WARNING - ККТ: 1, проблем с файлами: 1 — не удалось прочитать каталог: open fleet/closed: Permission denied" +
           Perf(1, 0, 0, 0, 0, 0, 0, 1)},
      {"critical, with a text that would break the line",
       ReportOf({Reg("2", "KASSA-2", "2025-07-01"), Reg("3", "KASSA|3;\n", "2025-06-01", "2025-05-01 10:00:00")}), 2,
       "CRITICAL - ККТ: 2, критично: 1, внимание: 1 — 3 (KASSA/3, ): ФН истёк 9 дн. назад, нет свежих данных 40 дн. — "
       "2 (KASSA-2): ФН истекает через 21 дн." +
           Perf(2, 1, 1, 1, 1, 0, 0, 0)},
      // a critical register is never hidden behind a part that could not be read
      {"critical and a folder inside unread", ReportOf({Reg("1", "KASSA-1", "2025-06-01")}, {kClosedInside}), 2,
       "CRITICAL - ККТ: 1, критично: 1, проблем с файлами: 1 — не удалось прочитать каталог: open fleet/closed: "
       "Permission denied — 1 (KASSA-1): ФН истёк 9 дн. назад" +
           Perf(1, 1, 0, 1, 0, 0, 0, 1)},
      {"critical and a directory given missing", ReportOf({Reg("1", "KASSA-1", "2025-06-01")}, {kMissingRoot}), 2,
       "CRITICAL - ККТ: 1, критично: 1, проблем с файлами: 1 — каталог для отчёта не найден: open missing: No such "
       "file or directory — 1 (KASSA-1): ФН истёк 9 дн. назад" +
           Perf(1, 1, 0, 1, 0, 0, 0, 1)},
      {"a directory given missing", ReportOf({Reg("1", "KASSA-1", "2025-07-01")}, {kMissingRoot}), 3,
       "UNKNOWN - каталог для отчёта не найден: open missing: No such file or directory — ККТ: 1, внимание: 1, "
       "проблем с файлами: 1 — 1 (KASSA-1): ФН истекает через 21 дн." +
           Perf(1, 0, 1, 0, 0, 0, 0, 1)},
      {"registers vanished since the last run: named, no status of their own",
       Vanished(ReportOf({Reg("1", "KASSA-1", "2026-01-01")}), {{"7", "KASSA-7"}, {"8", ""}}), 0,
       "OK - ККТ: 1, все в норме — пропали с прошлого запуска: 2 (7 (KASSA-7), 8)" + Perf(1, 0, 0, 0, 0, 0, 0, 0, 2)},
      {"no record", ReportOf({}), 3, "UNKNOWN - не найдено ни одной записи ККТ — ККТ: 0" + Perf(0, 0, 0, 0, 0, 0, 0, 0)},
      {"no record, only damaged files", ReportOf({}, {kBadFile}), 3,
       "UNKNOWN - не найдено ни одной записи ККТ — ККТ: 0, проблем с файлами: 1" + Perf(0, 0, 0, 0, 0, 0, 0, 1)},
      // a fleet made only of registers whose dates cannot be read is no fleet "all fine"
      {"nothing known", ReportOf({Reg("1", "KASSA-1", " 2026-12-20 10:00:00"), Reg("2", "KASSA-2", "", ""),
                                  Reg("3", "KASSA-3", "2026-12-20", "17.12.2026 10:00:00")}),
       1,
       "WARNING - ККТ: 3, внимание: 2 — 3 (KASSA-3): время данных неизвестно: «17.12.2026 10:00:00» — 2 (KASSA-2): "
       "срок ФН неизвестен, время данных неизвестно" +
           Perf(3, 0, 2, 0, 0, 1, 2, 0)},
  };
  for (const auto& c : cases) {
    const CheckResult r = Check(c.report);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.line, c.line) << c.name;
  }
}

// However long the texts of the records, the text before "|" stays within 1,000 bytes,
// valid UTF-8 without ";" or a line break, and the performance data is whole.
TEST(Check, TheTextIsShortAndThePerformanceDataWhole) {
  // The field named is how many registers the text must name: five at most, or all of them when
  // there are fewer.
  struct Case {
    const char* name;
    std::string host;
    size_t registers;
    size_t named;
  } cases[] = {
      {"eight plain registers: five named", "KASSA", 8, 5},
      {"a long Cyrillic name", std::string(10000, 'x') + std::string(4000, '\xD0') + "Ж;Ж|Ж", 8, 5},
      {"names of 2-byte letters cut between them", [] {
         // Each letter takes two bytes, so the 40-byte limit for a name falls inside one: 40 less
         // the 3 bytes of "…" is 37, the second byte of a letter, and the cut steps back to 36.
         // What is left is 18 whole letters and the mark.
         std::string s;
         for (int i = 0; i < 3000; ++i) s += "Ё";
         return s;
       }(), 3, 3},
  };
  for (const auto& c : cases) {
    std::deque<Register> regs;
    for (size_t i = 0; i < c.registers; ++i) {
      // The index comes first, so the serials still differ once they are cut to 40 bytes. The
      // shared past date makes each register critical.
      regs.push_back(Reg(std::to_string(i) + std::string(300, '7'), c.host, "2025-06-01"));
    }
    std::vector<std::pair<std::string, std::string>> gone;
    // Far more names than the room can hold. The urgent registers are placed first and the
    // vanished ones get what is left, while the performance data must still say 20.
    for (size_t i = 0; i < 20; ++i) gone.emplace_back(std::to_string(i) + std::string(300, '9'), c.host);
    // The unreadable root adds its reason to the text, but the critical registers keep the status
    // at 2.
    const CheckResult r = Check(Vanished(ReportOf(std::move(regs), {kMissingRoot}), gone));
    EXPECT_EQ(r.status, 2) << c.name;
    // The first bar is the real border, because a "|" in a name or reason has been turned into "/"
    // before it.
    const size_t bar = r.line.find(" | ");
    ASSERT_NE(bar, std::string::npos) << c.name;
    const std::string text = r.line.substr(0, bar);
    EXPECT_LE(text.size(), 1000u) << c.name;
    EXPECT_TRUE(util::IsValidUtf8(text)) << c.name;
    EXPECT_EQ(text.find_first_of(";|\n\r"), std::string::npos) << c.name;
    // All registers are both critical and expired, which is why the same count stands in two
    // places; the one problem is kMissingRoot.
    EXPECT_EQ(r.line.substr(bar), Perf(static_cast<int>(c.registers), static_cast<int>(c.registers), 0,
                                       static_cast<int>(c.registers), 0, 0, 0, 1, 20))
        << c.name;
    size_t named = 0;
    // The reason occurs once for each named register and never among the vanished ones, so
    // counting it counts the named. It also shows that the 160-byte limit did not cut the reason
    // off. Stepping on by one byte is enough to pass the match just found.
    for (size_t at = 0; (at = text.find("ФН истёк 9 дн. назад", at)) != std::string::npos; ++at) ++named;
    EXPECT_EQ(named, c.named) << c.name << ": " << text;
    // With eight registers and five named, the text must end the list with "и ещё 3"; with all
    // three named there is no remainder to look for.
    if (c.named < c.registers) {
      EXPECT_NE(text.find(fmt::format(" — и ещё {}", c.registers - c.named)), std::string::npos) << text;
    }
  }
}

// The prefix "UNKNOWN - " is 10 bytes and the message is cut to 990, so this message of over 3,000
// bytes fills the limit of 1,000 exactly.
TEST(Check, AFailureIsUnknownOnOneLine) {
  const CheckResult r = CheckFailure("не удалось записать файл a;b|c\nd: " + std::string(3000, 'x'));
  EXPECT_EQ(r.status, 3);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(r.line.rfind("UNKNOWN - не удалось записать файл a,b/c d: xxx", 0), 0u) << r.line;
  EXPECT_LE(r.line.size(), 1000u);
}

}  // namespace
}  // namespace report
