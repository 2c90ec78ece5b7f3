/*
 * Writes whole pages with WriteHtml and checks their text: the content policy against the inline
 * style and script, the escaping of what records hold, the table's rows, sort keys and links, the
 * time made, and the class that lets long runs of text break. HostileReport and ThreeRegisters
 * build the reports, the latter using Seen for a register that moved between workstations.
 * Expected strings are exact markup, so even a changed order of attributes breaks them.
 */
#include "report/html.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "pkg/util/sha256.h"
#include "report/test_records.h"

namespace report {
namespace {

// The text between the first <tag> and </tag> of the page.
std::string Block(const std::string& page, const std::string& tag) {
  // The tag must stand without attributes. The 2 below is for its angle brackets: in
  // "<style>ab</style>" the text starts at 0 + 5 + 2 = 7 and is 9 - 0 - 5 - 2 = 2 long.
  const size_t open = page.find("<" + tag + ">");
  const size_t close = page.find("</" + tag + ">");
  EXPECT_NE(open, std::string::npos);
  EXPECT_NE(close, std::string::npos);
  return page.substr(open + tag.size() + 2, close - open - tag.size() - 2);
}

// Each text tries to break out of a different place: the script block, an element's content, a
// quoted attribute, the style block, the table. The problem's path and message carry tags too, as
// they are not fields of a register.
Report HostileReport() {
  Report report;
  report.today = ParseDate("2025-06-10").value();
  Register reg = testing::MakeRegister({
      {"organizationName", "</script><script>alert(1)</script>"},
      {"address", "<img src=x onerror=alert(2)>"},
      {"hostname", "\" onmouseover=\"alert(3)"},
      {"modelName", "</style><style>body{display:none}</style>"},
      {"licenses", "\u2028</td></tr></table><a href='javascript:alert(4)'>"},
  });
  Assessment a = Assess(reg, report.today, report.limits);
  report.Add(std::move(reg), std::move(a));
  report.problems.push_back({ProblemKind::kNotJson, "fleet/<b>/1.json", "не JSON: <i>"});
  return report;
}

TEST(WriteHtml, ThePolicyNamesExactlyTheInlineStyleAndScript) {
  StringSink out;
  WriteHtml(HostileReport(), out);
  const std::string& page = out.text();
  // A browser hashes the exact text between the tags, so one byte of difference, even a line
  // break, would make it refuse the style or script.
  const auto digest = [](const std::string& text) { return util::Base64(util::Bytes(util::Sha256(text))); };
  const std::string style = Block(page, "style"), script = Block(page, "script");
  EXPECT_EQ(style, PageStyle());
  EXPECT_EQ(script, PageScript());
  std::smatch m;
  // ASSERT, because m[1] is read next. The policy's own quotes are single ones, so the match can
  // run to the closing double quote.
  ASSERT_TRUE(std::regex_search(page, m, std::regex("<meta http-equiv=\"Content-Security-Policy\" content=\"([^\"]*)\">")));
  EXPECT_EQ(m[1].str(), "default-src 'none'; style-src 'sha256-" + digest(style) + "'; script-src 'sha256-" +
                            digest(script) + "'; base-uri 'none'; form-action 'none'");
  // the policy comes before anything it governs
  EXPECT_LT(page.find("Content-Security-Policy"), page.find("<style>"));
  // no way out of the page: no address, no attribute that loads anything, links only
  // to places in the page
  std::string rest = std::regex_replace(page, std::regex("xmlns=\"http://www\\.w3\\.org/2000/svg\""), "");
  // Links within the page go first, so that an href=" still left is one that leads elsewhere. The
  // SVG namespace above is a name that is never loaded.
  rest = std::regex_replace(rest, std::regex("<a href=\"#[-a-z]+\">"), "");
  // The record's own href=' does not match, since its quote has become &#39;.
  for (const char* way : {"://", "src=\"", "href=\"", "href='", "url("}) EXPECT_EQ(rest.find(way), std::string::npos) << way;
}

TEST(WriteHtml, RecordTextsStayText) {
  StringSink out;
  WriteHtml(HostileReport(), out);
  const std::string& page = out.text();
  // exactly the page's own blocks and elements, whatever the record holds
  auto count = [&](const std::string& s) {
    size_t n = 0;
    for (size_t at = page.find(s); at != std::string::npos; at = page.find(s, at + 1)) ++n;
    return n;
  };
  // The whole page is searched here, script included, so the page's own block makes the count 1
  // and not 0.
  EXPECT_EQ(count("<script"), 1u);
  EXPECT_EQ(count("</script"), 1u);
  EXPECT_EQ(count("<style"), 1u);
  EXPECT_EQ(count("<img"), 0u);
  EXPECT_EQ(count("<a "), count("<a href=\"#"));  // the page's own links
  EXPECT_EQ(count("onmouseover=\""), 0u);
  EXPECT_NE(page.find("&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&quot; onmouseover=&quot;alert(3)"), std::string::npos);
  EXPECT_NE(page.find("fleet/&lt;b&gt;/1.json"), std::string::npos);
}

// A register seen on the given workstations in turn (the last the newest).
Register Seen(const std::string& serial, const std::vector<std::string>& hosts) {
  // The records share a serial number, so they make one register. The rising minute, 08:00, 08:01
  // and so on, makes the last workstation the newest, and each host gets its own path.
  FleetBuilder b(testing::kToday);
  int minute = 0;
  for (const std::string& host : hosts) {
    b.Add(testing::MakeRecord({{"serialNumber", serial},
                               {"hostname", host},
                               {"current_time", fmt::format("2025-06-10 08:{:02}:00", minute++)}},
                              host + "/date/" + serial + ".json"));
  }
  return std::move(b.Take().at(0));
}

// Counted from 2025-06-10, the first term ended 3 days ago (critical) and the second ends in 21
// days (warning). The third register is a warning for having been seen on two workstations.
Report ThreeRegisters() {
  Report report;
  report.today = ParseDate("2025-06-10").value();
  for (const char* end : {"2025-06-07", "2025-07-01"}) {
    Register reg = testing::MakeRegister({{"dateTime_end", end}, {"current_time", "2025-06-10 08:00:00"},
                                          {"serialNumber", std::string("00") + end}});
    Assessment a = Assess(reg, report.today, report.limits);
    report.Add(std::move(reg), std::move(a));
  }
  Register moved = Seen("0000777777", {"WS-01", "WS-02"});
  Assessment a = Assess(moved, report.today, report.limits);
  report.Add(std::move(moved), std::move(a));
  return report;
}

TEST(WriteHtml, TheTableReadsInTheReportsOrderWithSortKeys) {
  const Report report = ThreeRegisters();
  StringSink out;
  WriteHtml(report, out);
  const std::string& page = out.text();
  // the first row of each status and the first register on several workstations are
  // the targets of the summary's links
  const size_t first = page.find(
      "<tr class=\"critical\" id=\"table-critical\"><td data-k=\"0\">критично</td><td>ФН истёк 3 дн. назад</td>");
  const size_t second = page.find(
      "<tr class=\"warning\" id=\"table-warning\"><td data-k=\"1\">внимание</td><td>ФН истекает через 21 дн.</td>");
  // The status row id went to the row before, the first warning. The "several" id sits on a cell,
  // because an element holds one id and a row may need both. The key data-k sorts critical (0)
  // before warning (1), which the alphabet would reverse. Workstations are listed newest first.
  const size_t third = page.find(
      "<tr class=\"warning several\"><td id=\"table-several\" data-k=\"1\">внимание</td>"
      "<td>на нескольких рабочих станциях: WS-02, WS-01</td>");
  // A string not found gives npos, the largest size_t, and would pass as the later one in the
  // comparisons below; hence ASSERT.
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(page.find("<td>-3</td>"), std::string::npos);  // a number sorts by its text
  EXPECT_NE(page.find("<th scope=\"col\" data-kind=\"number\">Дней до конца ФН</th>"), std::string::npos);
  EXPECT_NE(page.find("<th scope=\"col\" data-kind=\"text\" data-filter=\"org\">Организация</th>"), std::string::npos);
  EXPECT_NE(page.find("<th scope=\"col\" data-kind=\"text\" data-detail>Адрес</th>"), std::string::npos);
  // The link to #problems is expected although ThreeRegisters adds no problem.
  for (const char* link : {"#table", "#table-critical", "#table-warning", "#table-several", "#problems", "#several"}) {
    EXPECT_NE(page.find(fmt::format("<a href=\"{}\">", link)), std::string::npos) << link;
  }
  EXPECT_NE(page.find("<li class=\"critical\"><a href=\"#table-critical\"><b>1</b>критично</a></li>"), std::string::npos);
  EXPECT_NE(page.find("<li><a href=\"#table-several\"><b>1</b>на нескольких рабочих станциях</a></li>"),
            std::string::npos);
  // the controls show only where the script runs
  EXPECT_NE(page.find("<div class=\"controls\" hidden><input id=\"filter\" type=\"search\""), std::string::npos);
}

TEST(WriteHtml, TheTimeMadeAndTheDayCountedFrom) {
  Report report = ThreeRegisters();
  StringSink without;
  WriteHtml(report, without);
  EXPECT_EQ(without.text().find("Сформирован"), std::string::npos);
  // A day far from report.today, so that a heading or a count based on the wrong one of the two
  // would show.
  report.made = "2026-01-05 09:07:03";
  StringSink with;
  WriteHtml(report, with);
  EXPECT_NE(with.text().find("<h1>Отчёт по ККТ на 2025-06-10</h1>\n<p class=\"meta\">Сформирован 2026-01-05 09:07:03 по "
                             "местному времени. Дни до конца сроков и возраст данных считаются от 2025-06-10. "),
            std::string::npos);
}

TEST(WriteHtml, OnlyALongRunOfTextMayBreakAnywhere) {
  Report report;
  report.today = ParseDate("2025-06-10").value();
  // The limit lies between these two: a run of 25 gets the class "long", one of 24 does not. The
  // model name has 49 characters in all but no run over 24, so the run counts and not the whole
  // text.
  const std::string run25(25, 'W'), run24(24, 'W');
  Register reg = testing::MakeRegister({{"organizationName", "ООО " + run25 + " и Ко"},
                                        {"modelName", std::string(24, 'M') + " " + std::string(24, 'M')},
                                        {"ofdName", "АО «Энергетические системы и коммуникации»"},
                                        {"hostname", "ПРИМЕРНО-ДВАДЦАТЬ-ПЯТЬ-БУКВ"}});
  Assessment a = Assess(reg, report.today, report.limits);
  report.Add(std::move(reg), std::move(a));
  StringSink out;
  WriteHtml(report, out);
  const std::string& page = out.text();
  EXPECT_NE(page.find("<td class=\"long\">ООО " + run25 + " и Ко</td>"), std::string::npos);
  // A hyphen does not end a run: the longest part between hyphens has just 8 letters.
  EXPECT_NE(page.find("<td class=\"long\">ПРИМЕРНО-ДВАДЦАТЬ-ПЯТЬ-БУКВ</td>"), std::string::npos);  // 27 letters
  EXPECT_NE(page.find("<td>" + std::string(24, 'M') + " " + std::string(24, 'M') + "</td>"), std::string::npos);
  // Letters count, not bytes: the 14 letters of the longest word take 28 bytes in UTF-8, which
  // would be over the limit.
  EXPECT_NE(page.find("<td>АО «Энергетические системы и коммуникации»</td>"), std::string::npos);
  // a path is a detail: its own line breaks it anywhere
  EXPECT_NE(page.find("<td>date/0012345678.json</td>"), std::string::npos);
}

}  // namespace
}  // namespace report
