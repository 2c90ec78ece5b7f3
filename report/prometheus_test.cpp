/*
 * Checks the Prometheus output at three levels: a single label value, the exact text for a small
 * fleet, and the form of the whole output when record texts are hostile. The helpers build a
 * report for one fixed day, so day counts can be written as numbers, and render it into a string.
 * ExpectWellFormed reads that string back line by line as a strict parser would.
 */
#include "report/prometheus.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "report/test_records.h"

namespace report {
namespace {

using testing::MakeRegister;

Report ReportOf(std::deque<Register> regs, size_t problems = 0) {
  Scan scan;
  // The size is taken before regs is moved from on the next line; afterwards it could not be
  // relied on.
  scan.records = regs.size();
  scan.registers = std::move(regs);
  for (size_t i = 0; i < problems; ++i) scan.problems.push_back({ProblemKind::kEmpty, "x/" + std::to_string(i) + ".json", "пустой файл"});
  return MakeReport(std::move(scan), ParseDate("2025-06-10").value(), Limits{});
}

std::string Prom(const Report& report) {
  StringSink sink;
  WritePrometheus(report, sink);
  return sink.text();
}

TEST(PrometheusLabelValue, EscapesAndFits) {
  EXPECT_EQ(PrometheusLabelValue("KASSA-01", 64), "\"KASSA-01\"");
  EXPECT_EQ(PrometheusLabelValue("a\\b\"c\nd", 64), "\"a\\\\b\\\"c d\"");
  // The stray byte turns into U+FFFD (EF BF BD) and counts as one of the 3 code points, which
  // leaves room for two letters.
  EXPECT_EQ(PrometheusLabelValue("\xff" "Касса", 3), "\"\xEF\xBF\xBDКа\"");
}

TEST(WritePrometheus, FleetTotalsAndASeriesPerRegister) {
  FleetBuilder b(testing::kToday);
  // The FN date is three days before the report's day, 2025-06-10, so the register is critical and
  // its countdown is -3 × 86400 = -259200.
  b.Add(testing::MakeRecord({{"serialNumber", "0055500555"}, {"hostname", "Касса-3"},
                             {"dateTime_end", "2025-06-07 00:00:00"}, {"current_time", "2025-06-10 08:00:00"},
                             {"organizationName", "ООО \"Ёлка\""}}));
  b.Add(testing::MakeRecord({{"serialNumber", "0012345678"}, {"hostname", "WS-01"}, {"dateTime_end", "скоро"},
                             {"licenses", ""}, {"current_time", "2025-06-09 08:00:00"}}));
  const std::string text = Prom(ReportOf(b.Take(), 1));
  const std::string want =
      "# HELP fiskarium_registers ККТ в отчёте.\n"
      "# TYPE fiskarium_registers gauge\n"
      "fiskarium_registers 2\n"
      "# HELP fiskarium_registers_by_status ККТ по состоянию: critical - критично, warning - внимание, ok - в норме.\n"
      "# TYPE fiskarium_registers_by_status gauge\n"
      "fiskarium_registers_by_status{status=\"critical\"} 1\n"
      "fiskarium_registers_by_status{status=\"warning\"} 1\n"
      "fiskarium_registers_by_status{status=\"ok\"} 0\n"
      "# HELP fiskarium_problem_files Файлы записей и каталоги, которые не удалось прочитать или использовать.\n"
      "# TYPE fiskarium_problem_files gauge\n"
      "fiskarium_problem_files 1\n";
  ASSERT_EQ(text.substr(0, want.size()), want);
  const std::string critical = "{serial=\"0055500555\",workstation=\"Касса-3\",model=\"ШТРИХ-М-01Ф\"}";
  const std::string undated = "{serial=\"0012345678\",workstation=\"WS-01\",model=\"ШТРИХ-М-01Ф\"}";
  // The subscription's 80697600 is 934 days, from 2025-06-10 to 2027-12-31, the last day of a
  // quarter. The second register's data is from the day before, hence 86400.
  for (const std::string& line : {
           "fiskarium_fn_remaining_seconds" + critical + " -259200",
           "fiskarium_subscription_remaining_seconds" + critical + " 80697600",
           "fiskarium_data_age_seconds" + critical + " 0",
           "fiskarium_status" + critical + " 2",
           "fiskarium_workstations" + critical + " 1",
           "fiskarium_dates_unknown" + critical + " 0",
           std::string("fiskarium_register_info{serial=\"0055500555\",workstation=\"Касса-3\",model=\"ШТРИХ-М-01Ф\","
                       "organization=\"ООО \\\"Ёлка\\\"\"} 1"),
           "fiskarium_data_age_seconds" + undated + " 86400",
           "fiskarium_status" + undated + " 1",  // an FN date it cannot read: no "fine"
           "fiskarium_dates_unknown" + undated + " 1",
       }) {
    // The line feeds on both sides make the whole line match; without the last one, a value of 1
    // would also be found in 10.
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
  }
  // no FN date and no subscription: no countdown series for that register
  EXPECT_EQ(text.find("fiskarium_fn_remaining_seconds" + undated), std::string::npos);
  EXPECT_EQ(text.find("fiskarium_subscription_remaining_seconds" + undated), std::string::npos);
}

// Every line a comment or a sample; each family in one block after its HELP and TYPE;
// no two samples with the same name and labels.
void ExpectWellFormed(const std::string& text) {
  // Inside a label value the pattern takes either a plain character or one of the three escapes,
  // so a bare quote or backslash fails the match.
  static const std::regex sample(R"re(([a-z_]+)(\{([a-z_]+="([^"\\\n]|\\[\\"n])*",?)*\})? -?[0-9]+)re");
  std::set<std::string> families, series;
  std::string current;
  size_t start = 0;
  // The loop relies on this: with no final line feed, find would give npos, start would wrap to 0
  // and the reading would begin again without end.
  ASSERT_EQ(text.back(), '\n');
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("# HELP ", 0) == 0) {
      // For "# HELP fiskarium_status ..." the next space is at 23, so 23 - 7 = 16 characters are
      // the name.
      current = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_TRUE(families.insert(current).second) << "family twice: " << current;
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      EXPECT_EQ(line, "# TYPE " + current + " gauge");
      continue;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, sample)) << line;
    // Together with the check that no family appears twice, this fails when a family's samples are
    // split into two blocks.
    EXPECT_EQ(m[1], current) << line;
    // Cuts at the last space, which stands before the value; label values may hold spaces of their
    // own.
    EXPECT_TRUE(series.insert(line.substr(0, line.rfind(' '))).second) << "series twice: " << line;
  }
}

TEST(WritePrometheus, HostileTextsStayInTheirLabels) {
  const std::string huge(100000, 'x');
  std::deque<Register> regs;
  // The serial tries to close its label and start a sample line of its own. It must come out as
  // one label, with the quotes escaped and the line feed blanked.
  regs.push_back(MakeRegister({{"serialNumber", "1\"} 1\nfiskarium_status{serial=\"2"},
                               {"hostname", "a\\\"b\nc\rd"},
                               {"modelName", "{#SERIAL}" + huge},
                               {"organizationName", "\u2028" + huge}}));
  // the same serial label once cut: the second register gets no series of its own
  regs.push_back(MakeRegister({{"serialNumber", huge + "a"}}));
  // Both serials begin with the same 64 characters, so their labels are equal after the cut. The
  // total below is still 3.
  regs.push_back(MakeRegister({{"serialNumber", huge + "b"}}));
  const Report report = ReportOf(std::move(regs));
  const std::string text = Prom(report);
  ExpectWellFormed(text);
  EXPECT_NE(text.find("fiskarium_registers 3\n"), std::string::npos);
  EXPECT_NE(text.find("fiskarium_status{serial=\"1\\\"} 1 fiskarium_status{serial=\\\"2\",workstation=\"a\\\\\\\"b c d\""),
            std::string::npos)
      << text;
  // Labels repeat on each of a register's lines, so a single uncut text would already break this
  // bound.
  EXPECT_LT(text.size(), 8000u);  // the texts of 100,000 characters were cut
}

}  // namespace
}  // namespace report
