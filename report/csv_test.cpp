/*
 * Checks the CSV at two levels: single cells through CsvText, and a whole file with one register
 * written to a StringSink. The second test covers what only the file has: the byte-order mark, the
 * header, the line ends and the unguarded day counts.
 */
#include "report/csv.h"

#include <gtest/gtest.h>

#include "report/test_records.h"

namespace report {
namespace {

// Only the first character calls for the guard, so "1=1" stays as it is. A leading carriage return
// needs both the guard and the quotation marks.
TEST(CsvText, QuotingAndTheFormulaGuard) {
  struct Case {
    const char* text;
    const char* cell;
  } cases[] = {
      {"", ""},
      {"ООО Ромашка", "ООО Ромашка"},
      {"a;b", "\"a;b\""},
      {"ООО \"Ромашка\"", "\"ООО \"\"Ромашка\"\"\""},
      {"две\r\nстроки", "\"две\r\nстроки\""},
      {"=1+1", "'=1+1"},
      {"+7 900", "'+7 900"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tимя", "'\tимя"},
      {"\rимя", "\"'\rимя\""},
      {"=HYPERLINK(\"http://x\";\"a\")", "\"'=HYPERLINK(\"\"http://x\"\";\"\"a\"\")\""},
      {"1=1", "1=1"},
      {"'уже", "'уже"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvText(c.text), c.cell) << c.text;
}

TEST(WriteCsv, ByteOrderMarkHeaderCrlfAndNumbersAsNumbers) {
  Report report;
  // Fixes the day, so that an fn_end of 2025-06-07 is three days past and gives -3.
  report.today = ParseDate("2025-06-10").value();
  Register reg = testing::MakeRegister({{"dateTime_end", "2025-06-07 00:00:00"},
                                        {"organizationName", "=cmd|' /C calc'!A0"},
                                        {"address", "г. Москва; ул. Тверская"},
                                        {"licenses", ""},
                                        {"current_time", "2025-06-10 08:00:00"}});
  // Assessed before the register is moved into the report on the next line.
  Assessment a = Assess(reg, report.today, report.limits);
  report.Add(std::move(reg), std::move(a));
  StringSink out;
  WriteCsv(report, out);
  const std::string& csv = out.text();
  ASSERT_EQ(csv.rfind("\xEF\xBB\xBFСтатус;Причины;Рабочая станция;Модель;Заводской номер;", 0), 0u);
  const size_t header_end = csv.find("\r\n");
  ASSERT_NE(header_end, std::string::npos);
  // Compares to the end of the text, so a second row or a lost final CRLF would fail as well.
  EXPECT_EQ(csv.substr(header_end + 2),
            "критично;ФН истёк 3 дн. назад;KASSA-1;ШТРИХ-М-01Ф;0012345678;;;'=cmd|' /C calc'!A0;"
            "\"г. Москва; ул. Тверская\";;;2025-06-07;-3;;;;;;2025-06-10 08:00:00;0;date/0012345678.json;\r\n");
}

}  // namespace
}  // namespace report
