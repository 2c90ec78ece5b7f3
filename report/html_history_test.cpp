/*
 * Renders whole pages from small hand-made histories and compares the changes section, the link to
 * it and the marks on the register table. TwoRegisters puts a History into a report, Page writes
 * it with WriteHtml and cuts out the body, and the tests search that for exact markup. They cover
 * a history that is not kept, one without events and one whose texts are full of markup; the last
 * test calls HistoryMarks directly.
 */
#include "report/html_history.h"

#include <gtest/gtest.h>

#include <string>

#include "report/html.h"
#include "report/test_records.h"

namespace report {
namespace {

// The search resumes one character after each hit, so overlapping matches would count too; none of
// the strings searched for here can overlap itself.
size_t Count(const std::string& page, const std::string& s) {
  size_t n = 0;
  for (size_t at = page.find(s); at != std::string::npos; at = page.find(s, at + 1)) ++n;
  return n;
}

// The page's markup: without its head (the style) and its script, which name the marks.
std::string Page(const Report& report) {
  StringSink out;
  WriteHtml(report, out);
  const std::string& page = out.text();
  const size_t body = page.find("<body>"), script = page.find("<script>");
  // EXPECT, because ASSERT needs a function returning void. Without a <body>, substr would get
  // npos as its start and throw, which fails the test as well.
  EXPECT_NE(body, std::string::npos);
  EXPECT_NE(script, std::string::npos);
  return page.substr(body, script - body);
}

// Two registers on the page: 0000000001 (critical: its FN has run out) and 0000000002
// (ok), with the history of the given kind.
Report TwoRegisters(History history) {
  Report report;
  report.today = testing::kToday;
  // Today is 2025-06-10, so the first term ended 9 days ago and the second has 356 days left. The
  // pairs hold const char*, which is why end becomes a std::string before the time is joined on.
  for (const auto& [serial, end] : {std::pair{"0000000001", "2025-06-01"}, std::pair{"0000000002", "2026-06-01"}}) {
    Register reg = testing::MakeRegister({{"serialNumber", serial},
                                          {"dateTime_end", std::string(end) + " 00:00:00"},
                                          {"organizationName", "ООО <b>Ромашка</b>"},
                                          {"current_time", "2025-06-10 08:00:00"}});
    // Assess needs the register whole, so it comes before reg is moved into the report.
    Assessment a = Assess(reg, report.today, report.limits);
    report.Add(std::move(reg), std::move(a));
  }
  report.history = std::move(history);
  return report;
}

TEST(WriteHistory, WithoutHistoryTheSectionSaysWhyAndNothingElse) {
  struct Case {
    std::string note;
    const char* said;
  } cases[] = {
      {"", "<p class=\"no-history\">История не ведётся.</p>"},
      {"не удалось записать историю: <база> занята", "<p class=\"no-history\">не удалось записать историю: &lt;база&gt; "
                                                     "занята</p>"},
  };
  // The note changes the section alone: the link's text is the same in both cases.
  for (const Case& c : cases) {
    History history;
    history.note = c.note;
    // what a history that is not kept holds is not shown
    history.events.push_back({testing::kToday, EventKind::kNew, "0000000001", "WS-01", "", ""});
    history.runs.push_back({testing::kToday, 1, 0, 1});
    // In a kept history this entry would give the table data-seen 2025-06-05 and the register's
    // row data-changed 2025-06-10.
    history.registers["0000000001"] = {testing::kToday - 5, testing::kToday};
    const std::string page = Page(TwoRegisters(std::move(history)));
    EXPECT_NE(page.find(std::string("<h2 id=\"changes\">Изменения</h2>\n") + c.said), std::string::npos) << c.note;
    EXPECT_NE(page.find("<a href=\"#changes\">изменения (история не ведётся)</a>"), std::string::npos);
    EXPECT_EQ(Count(page, "<svg class=\"chart\""), 2u);  // the two charts of the terms
    EXPECT_EQ(page.find("changes-table"), std::string::npos);
    EXPECT_EQ(page.find("data-seen"), std::string::npos);
    EXPECT_EQ(page.find("data-changed"), std::string::npos);
  }
}

TEST(WriteHistory, KeptWithoutEventsDrawsTheRunsAndSaysThereAreNone) {
  History history;
  history.kept = true;
  // The run of 400 days ago lies outside the chart's 365 days, yet its 9 still counts as the
  // largest value in the labels. The current values come from the last run: 1 critical, 0 warning.
  history.runs = {{testing::kToday - 400, 9, 9, 9}, {testing::kToday - 30, 0, 1, 1}, {testing::kToday, 1, 0, 1}};
  history.registers["0000000001"] = {testing::kToday - 30, std::nullopt};
  history.registers["0000000002"] = {testing::kToday - 30, std::nullopt};
  const std::string page = Page(TwoRegisters(std::move(history)));
  EXPECT_NE(page.find("<a href=\"#changes\">изменения за 90 дней (0)</a>"), std::string::npos);
  EXPECT_NE(page.find("<p>За последние 90 дней изменений нет.</p>"), std::string::npos);
  EXPECT_EQ(page.find("changes-table"), std::string::npos);
  EXPECT_EQ(Count(page, "<svg class=\"chart\""), 3u);
  EXPECT_NE(page.find("<text class=\"label\" x=\"8\" y=\"12\">критично: сейчас 1, наибольшее 9</text>"),
            std::string::npos);
  EXPECT_NE(page.find("<text class=\"label\" x=\"8\" y=\"84\">внимание: сейчас 0, наибольшее 9</text>"),
            std::string::npos);
  // a run older than the chart's 365 days stands at its left edge, today's at its right
  EXPECT_NE(page.find("points=\"8.0,16.0 "), std::string::npos);
  EXPECT_NE(page.find("<circle class=\"dot\" cx=\"712.0\""), std::string::npos);
  // both registers first seen on the table's day: no row carries anything
  EXPECT_NE(page.find("<table id=\"registers\" data-filtered data-seen=\"2025-05-11\">"), std::string::npos);
  EXPECT_EQ(Count(page, "data-seen"), 1u);
  EXPECT_EQ(page.find("data-changed"), std::string::npos);
}

TEST(WriteHistory, EventsAreTextAndNameTheirRegistersRow) {
  const std::string hostile = "</script><script>alert(1)</script><img src=x onerror=alert(2)>";
  History history;
  history.kept = true;
  const Day today = testing::kToday;
  // Markup stands in a serial number, a workstation and the values before and after, so that each
  // of these cells has to escape its text.
  history.events = {
      {today, EventKind::kFnReplaced, "0000000002", "\" onmouseover=\"alert(3)", "<b>old</b>", hostile},
      {today - 3, EventKind::kGone, "<svg onload=alert(4)>", "WS-09", "", ""},
      {today - 80, EventKind::kOwnerChanged, "0000000001", "WS-01", "ООО 'А' & Ко", "ООО <b>Ромашка</b>"},
  };
  history.runs = {{today, 1, 0, 1}};
  history.registers["0000000001"] = {today - 200, today - 80};
  history.registers["0000000002"] = {today - 100, today};
  // This register has no row on the page but still counts for the table's day: with it, two of
  // three were first seen 100 days ago, on 2025-03-02. Without it the two days would tie.
  history.registers["0000000003"] = {today - 100, std::nullopt};
  const std::string page = Page(TwoRegisters(std::move(history)));
  EXPECT_EQ(Count(page, "<script"), 0u);
  // Page cuts at the first <script>, so a leaked hostile text would end the page there; its
  // leading </script> would still be inside the cut and be counted here.
  EXPECT_EQ(Count(page, "</script"), 0u);
  EXPECT_EQ(Count(page, "<img"), 0u);
  // The page has <b> elements of its own in the summary, so the search includes the letters that
  // follow the tag.
  EXPECT_EQ(Count(page, "<b>old"), 0u);
  EXPECT_EQ(Count(page, "<b>Ромашка"), 0u);
  // Two charts of the terms and one of the runs; a fourth would be the gone register's serial
  // number let through as markup.
  EXPECT_EQ(Count(page, "<svg"), 3u);
  EXPECT_EQ(Count(page, "onmouseover=\""), 0u);
  EXPECT_EQ(Count(page, "<a "), Count(page, "<a href=\"#"));
  EXPECT_NE(page.find("<a href=\"#changes\">изменения за 90 дней (3)</a>"), std::string::npos);
  // newest first as given; an event names its register's row (the report's order: the
  // critical one first), with its status and organisation; a gone register has no row
  const size_t replaced = page.find(
      "<tr class=\"ok\" data-row=\"1\"><td>2025-06-10</td><td>замена ФН</td><td>0000000002</td>"
      "<td>&quot; onmouseover=&quot;alert(3)</td><td>ООО &lt;b&gt;Ромашка&lt;/b&gt;</td><td>&lt;b&gt;old&lt;/b&gt;</td>"
      "<td>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=alert(2)&gt;</td></tr>\n");
  // No register of the report has this serial number, so the row gets no class or data-row and its
  // organisation cell is empty; the other two rows take theirs from the report.
  const size_t gone = page.find(
      "<tr><td>2025-06-07</td><td>пропала из записей</td><td>&lt;svg onload=alert(4)&gt;</td><td>WS-09</td><td></td>"
      "<td></td><td></td></tr>\n");
  const size_t owner = page.find(
      "<tr class=\"critical\" data-row=\"0\"><td>2025-03-22</td><td>смена владельца</td><td>0000000001</td><td>WS-01</td>"
      "<td>ООО &lt;b&gt;Ромашка&lt;/b&gt;</td><td>ООО &#39;А&#39; &amp; Ко</td><td>ООО &lt;b&gt;Ромашка&lt;/b&gt;</td>"
      "</tr>\n");
  ASSERT_NE(replaced, std::string::npos);
  ASSERT_NE(gone, std::string::npos);
  ASSERT_NE(owner, std::string::npos);
  EXPECT_LT(replaced, gone);
  EXPECT_LT(gone, owner);
  EXPECT_NE(page.find("<table id=\"changes-table\" class=\"events\" data-filtered>"), std::string::npos);
  // the table's day is the one most registers were first seen; a row carries its own
  // first day where it differs, and its last change
  EXPECT_NE(page.find("<table id=\"registers\" data-filtered data-seen=\"2025-03-02\">"), std::string::npos);
  EXPECT_NE(page.find("<tr class=\"critical\" id=\"table-critical\" data-seen=\"2024-11-22\" data-changed=\"2025-03-22\">"),
            std::string::npos);
  EXPECT_NE(page.find("<tr class=\"ok\" id=\"table-ok\" data-changed=\"2025-06-10\">"), std::string::npos);
}

TEST(HistoryMarks, ARegisterTheHistoryDoesNotKnowSaysSo) {
  History history;
  history.kept = true;
  history.registers["0000000001"] = {testing::kToday, std::nullopt};
  // The marks keep a pointer to history, so it has to stay alive until the last call below.
  const HistoryMarks marks(history);
  Html known, unknown;
  marks.AppendRowAttributes("0000000001", known);
  marks.AppendRowAttributes("0000000002", unknown);
  EXPECT_EQ(marks.table_attributes().str(), " data-seen=\"2025-06-10\"");
  EXPECT_EQ(known.str(), "");
  // The empty value overrides the table's day; without it the row would pass for a register first
  // seen on 2025-06-10.
  EXPECT_EQ(unknown.str(), " data-seen=\"\"");
}

}  // namespace
}  // namespace report
