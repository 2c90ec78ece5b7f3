#include "report/check.h"

#include <gtest/gtest.h>

#include "report/test_records.h"

namespace report {
namespace {

Report ReportOf(std::deque<Register> regs, size_t problems = 0, bool unreadable = false) {
  Scan scan;
  scan.records = regs.size();
  scan.registers = std::move(regs);
  for (size_t i = 0; i < problems; ++i) scan.problems.push_back({"x/" + std::to_string(i) + ".json", "пустой файл"});
  if (unreadable) {
    scan.unreadable_directory = true;
    scan.problems.push_back({"fleet/closed", "не удалось прочитать каталог: open fleet/closed: Permission denied"});
  }
  return MakeReport(std::move(scan), ParseDate("2025-06-10").value(), Limits{});
}

Register Reg(const char* serial, const char* host, const char* fn_end, const char* seen = "2025-06-10 08:00:00") {
  return testing::MakeRegister({{"serialNumber", serial}, {"hostname", host}, {"dateTime_end", fn_end},
                                {"current_time", seen}});
}

TEST(Check, FourOutcomesWithThePluginStatuses) {
  struct Case {
    const char* name;
    Report report;
    int status;
    const char* line;
  } cases[] = {
      {"ok", ReportOf({Reg("1", "KASSA-1", "2026-01-01")}), 0,
       "OK - ККТ: 1, все в норме | registers=1 critical=0 warning=0 fn_expired=0 stale=0 problems=0"},
      {"warning", ReportOf({Reg("1", "KASSA-1", "2026-01-01"), Reg("2", "KASSA-2", "2025-07-01")}), 1,
       "WARNING - ККТ: 2, внимание: 1; 2 (KASSA-2): ФН истекает через 21 дн. | registers=2 critical=0 warning=1 "
       "fn_expired=0 stale=0 problems=0"},
      {"a file that could not be used", ReportOf({Reg("1", "KASSA-1", "2026-01-01")}, 1), 1,
       "WARNING - ККТ: 1, проблем с файлами: 1 | registers=1 critical=0 warning=0 fn_expired=0 stale=0 problems=1"},
      {"critical", ReportOf({Reg("2", "KASSA-2", "2025-07-01"), Reg("3", "KASSA|3\n", "2025-06-01", "2025-05-01 10:00:00")}),
       2,
       "CRITICAL - ККТ: 2, критично: 1, внимание: 1; 3 (KASSA/3 ): ФН истёк 9 дн. назад; нет свежих данных 40 дн.; "
       "2 (KASSA-2): ФН истекает через 21 дн. | registers=2 critical=1 warning=1 fn_expired=1 stale=1 problems=0"},
      {"no record", ReportOf({}), 3,
       "UNKNOWN - не найдено ни одной записи ККТ; ККТ: 0 | registers=0 critical=0 warning=0 fn_expired=0 stale=0 "
       "problems=0"},
      {"a directory that cannot be read", ReportOf({Reg("1", "KASSA-1", "2025-06-01")}, 0, true), 3,
       "UNKNOWN - не удалось прочитать каталог: open fleet/closed: Permission denied; ККТ: 1, критично: 1, проблем с "
       "файлами: 1; 1 (KASSA-1): ФН истёк 9 дн. назад | registers=1 critical=1 warning=0 fn_expired=1 stale=0 "
       "problems=1"},
  };
  for (const auto& c : cases) {
    const CheckResult r = Check(c.report);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.line, c.line) << c.name;
  }
}

TEST(Check, NamesFiveRegistersAndCountsTheRest) {
  std::deque<Register> regs;
  for (int i = 0; i < 8; ++i) regs.push_back(Reg(std::to_string(i).c_str(), "", "2025-06-01"));
  const CheckResult r = Check(ReportOf(std::move(regs)));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.line.find("; 4: ФН истёк 9 дн. назад; и ещё 3 | registers=8"), std::string::npos) << r.line;
}

}  // namespace
}  // namespace report
