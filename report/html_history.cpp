/*
 * Puts the report's history on the page in three places: attributes on the register table and its
 * rows, a link for the jump line, and a section with a chart of the runs and a table of the
 * events. The first-seen day shared by most registers is stated once, on the table, and a row
 * names its own only where it differs. Each entry point checks History::kept first; the section's
 * heading is written even without a history, so the link has its target. Events point to registers
 * by their position in report.rows, so the register table must be written in that same order.
 */
#include "report/html_history.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/columns.h"
#include "report/html_chart.h"

namespace report {
namespace {

// Printed by the jump link only: the texts of WriteEvents and WriteHistory spell out 90
// themselves, and nothing here selects events by day.
constexpr int kEventDays = 90;   // the events shown: History::events
constexpr int kChartDays = 365;  // the runs drawn: History::runs

// The day most registers were first seen (the earliest of equals); 0 for none.
Day CommonFirstSeen(const History& history) {
  std::unordered_map<Day, size_t> count;
  for (const auto& [serial, reg] : history.registers) ++count[reg.first_seen];
  Day best = 0;
  size_t most = 0;
  for (const auto& [day, n] : count) {
    // The map has no set order, so a tie must be settled by the day: with five registers each on
    // days 90 and 100, 90 wins whichever comes first, and equal histories give equal pages.
    if (n > most || (n == most && day < best)) {
      best = day;
      most = n;
    }
  }
  return best;
}

}  // namespace

// Keeps a pointer, not a copy, so the History must outlive the marks. Without a history table_
// stays empty, which tells AppendRowAttributes to write nothing.
HistoryMarks::HistoryMarks(const History& history) : history_(&history) {
  if (!history.kept) return;
  if (history.registers.empty()) {
    table_ = Html::Markup(" data-seen=\"\"");
    return;
  }
  common_seen_ = CommonFirstSeen(history);
  table_ = Html::Format(" data-seen=\"{}\"", Html::Escape(FormatDate(common_seen_)));
}

void HistoryMarks::AppendRowAttributes(std::string_view serial, Html& out) const {
  if (table_.empty()) return;
  const auto it = history_->registers.find(std::string(serial));
  if (it == history_->registers.end()) {
    // A register the history does not know gets an explicit empty day; with no attribute it would
    // look like a row that shares the table's day. When no register is known, the table's own
    // value is already empty and the row needs none.
    if (!history_->registers.empty()) out.AppendMarkup(" data-seen=\"\"");
    return;
  }
  const RegisterHistory& reg = it->second;
  if (reg.first_seen != common_seen_) out.AppendFormat(" data-seen=\"{}\"", Html::Escape(FormatDate(reg.first_seen)));
  if (reg.last_change) out.AppendFormat(" data-changed=\"{}\"", Html::Escape(FormatDate(*reg.last_change)));
}

Html HistoryJumpLink(const History& history) {
  if (!history.kept) return Html::Markup(" · <a href=\"#changes\">изменения (история не ведётся)</a>");
  return Html::Format(" · <a href=\"#changes\">изменения за {} дней ({})</a>", kEventDays, history.events.size());
}

namespace {

// The registers of each status at each run of the last 365 days up to `end`, as inline
// SVG: one strip per status, each on its own scale (a few critical registers among
// thousands would not show on a common one), the months marked under them.
Html RunsChart(const std::vector<RunCounts>& runs, Day end) {
  constexpr int kWidth = 720, kSide = 8, kLabel = 16, kPlot = 44, kGap = 12, kAxis = 30;
  constexpr int kStrip = kLabel + kPlot + kGap;
  // Both ends count: 365 days make 364 steps, so the first day lies at x = 8 and the last at 8 +
  // 704 = 712.
  const Day start = end - (kChartDays - 1);
  const double per_day = static_cast<double>(kWidth - 2 * kSide) / (kChartDays - 1);
  // A day outside the range is drawn on the nearer edge, not outside the box.
  auto x = [&](Day day) { return kSide + static_cast<double>(std::clamp(day, start, end) - start) * per_day; };
  struct Strip {
    Status status;
    size_t RunCounts::*count;
  };
  constexpr Strip kStrips[] = {{Status::kCritical, &RunCounts::critical},
                               {Status::kWarning, &RunCounts::warning},
                               {Status::kOk, &RunCounts::ok}};
  SvgChart chart(kWidth, 3 * kStrip + kAxis, "Число ККТ по состояниям при каждом запуске за последние 365 дней");
  std::vector<Point> points;
  for (size_t i = 0; i < std::size(kStrips); ++i) {
    const Strip& strip = kStrips[i];
    // A strip takes 16 + 44 + 12 = 72 pixels, so the second has its top at 72 and its base at 132.
    const int top = static_cast<int>(i) * kStrip, base = top + kLabel + kPlot;
    size_t most = 0;
    for (const RunCounts& r : runs) most = std::max(most, r.*strip.count);
    // The last run stands for the present, here and for the dot, so the runs must come oldest
    // first.
    const size_t now = runs.empty() ? 0 : runs.back().*strip.count;
    const Html status = Html::Escape(StatusText(strip.status));
    chart.Group(StatusName(strip.status), Html::Format("{}: сейчас {}, наибольшее за 365 дней {}", status, now, most));
    chart.Text("label", kSide, top + 12, Html::Format("{}: сейчас {}, наибольшее {}", status, now, most));
    chart.Line("axis", kSide, base, kWidth - kSide, base);
    points.clear();
    for (const RunCounts& r : runs) {
      // y grows downwards, so the height is taken off the base: with a highest count of 20, a
      // count of 5 lies 11 pixels above it. The divisor is at least 1, which turns a status that
      // never occurs into a flat line instead of 0/0.
      points.push_back({x(r.day), base - static_cast<double>(r.*strip.count) / std::max<size_t>(most, 1) * kPlot});
    }
    if (!points.empty()) {
      chart.Polyline("line", points);
      chart.Circle("dot", points.back().x, points.back().y, 3);
    }
    chart.EndGroup();
  }
  // a mark at the first day of each month, the year under January and the first month
  const int axis = 3 * kStrip - kGap;
  bool first = true;
  // Starts a day late because each day is compared with the one before it. For neighbouring days
  // the month alone tells a change, December to January included.
  for (Day day = start + 1; day <= end; ++day) {
    const YearMonth ym = YearMonthOf(day);
    if (YearMonthOf(day - 1).month == ym.month) continue;
    chart.Line("tick", x(day), axis, x(day), axis + 4);
    chart.Text("", x(day), axis + 15, Html::Escape(MonthShortName(ym.month)));
    if (first || ym.month == 1) chart.Text("", x(day), axis + 27, Html::Format("{}", ym.year));
    chart.NewLine();
    first = false;
  }
  return std::move(chart).Finish();
}

// The rows of the registers of these events, in the report's order: event serial number
// to row number.
std::unordered_map<std::string_view, size_t> RowsOf(const Report& report) {
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  // The keys are views of the events' serial numbers, so the map is valid only while
  // report.history.events stays unchanged.
  std::unordered_map<std::string_view, size_t> rows;
  for (const Event& e : report.history.events) rows.emplace(e.serial, kNone);
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const auto it = rows.find(report.rows[i].reg->current().text(kSerial));
    // If several rows share a serial number, the first one keeps it.
    if (it != rows.end() && it->second == kNone) it->second = i;
  }
  // Drops the serial numbers that no row has, so that any entry found later holds a usable index.
  std::erase_if(rows, [](const auto& entry) { return entry.second == kNone; });
  return rows;
}

// Finds the column by its filter, not by position or title. On null, WriteEvents leaves the
// organisation cells empty.
const Column* OrganisationColumn() {
  for (const Column& c : Columns()) {
    if (c.filter == PageFilter::kOrganisation) return &c;
  }
  return nullptr;
}

void WriteEvents(const Report& report, HtmlSink& out) {
  const auto rows = RowsOf(report);
  const Column* organisation = OrganisationColumn();
  Html s = Html::Markup(
      "<p class=\"note\">События за последние 90 дней, новые сверху. Фильтры над таблицей ККТ отбирают и их: "
      "состояние и организация — по нынешней строке ККТ в таблице. <span class=\"shown\" "
      "data-shown-for=\"changes-table\"></span></p>\n"
      "<div class=\"wrap\"><table id=\"changes-table\" class=\"events\" data-filtered>\n<thead><tr>"
      "<th scope=\"col\">Дата</th><th scope=\"col\">Событие</th><th scope=\"col\">Заводской номер</th>"
      "<th scope=\"col\" data-filter=\"host\">Рабочая станция</th>"
      "<th scope=\"col\" data-filter=\"org\">Организация</th>"
      "<th scope=\"col\">Было</th><th scope=\"col\">Стало</th></tr></thead>\n<tbody>\n");
  std::string scratch;
  for (const Event& e : report.history.events) {
    const auto it = rows.find(e.serial);
    const Row* row = it == rows.end() ? nullptr : &report.rows[it->second];
    std::string_view org;
    if (row) {
      // The same classes as WriteTable gives the register's own row, so that one choice of status
      // fits both tables; data-row counts from 0. An event whose register is not in the report
      // gets a bare row below.
      s.AppendFormat("<tr class=\"{}{}\" data-row=\"{}\">", Html::Escape(StatusName(row->assessment.status)),
                     Html::Markup(row->reg->hosts.size() >= 2 ? " several" : ""), it->second);
      if (organisation) org = organisation->cell(*row, scratch).text;
    } else {
      s.AppendMarkup("<tr>");
    }
    // Needs a name: the list below holds only views, and a temporary string would be gone before
    // the loop body reads it.
    const std::string day = FormatDate(e.day);
    // The order must match the seven headers above.
    for (const std::string_view text : {std::string_view(day), EventKindText(e.kind), std::string_view(e.serial),
                                        std::string_view(e.hostname), org, std::string_view(e.old_value),
                                        std::string_view(e.new_value)}) {
      s.AppendMarkup("<td>").AppendEscaped(text).AppendMarkup("</td>");
    }
    s.AppendMarkup("</tr>\n");
  }
  s.AppendMarkup("</tbody>\n</table></div>\n");
  out.Append(s);
}

}  // namespace

void WriteHistory(const Report& report, HtmlSink& out) {
  const History& history = report.history;
  out.Append(Html::Markup("<h2 id=\"changes\">Изменения</h2>\n"));
  if (!history.kept) {
    out.Append(Html::Format("<p class=\"no-history\">{}</p>\n",
                            Html::Escape(history.note.empty() ? "История не ведётся." : history.note)));
    return;
  }
  if (!history.runs.empty()) {
    // Ends at the later of the report's day and the last run, so the newest point is never clamped
    // to the edge.
    out.Append(Html::Markup("<figure class=\"runs\">\n") +
               RunsChart(history.runs, std::max(report.today, history.runs.back().day)) +
               Html::Format("<figcaption class=\"note\">Число ККТ по состояниям (критично, внимание, в норме) при "
                            "каждом запуске отчёта за последние 365 дней, запусков: {}. У каждой полосы свой масштаб."
                            "</figcaption>\n</figure>\n",
                            history.runs.size()));
  }
  if (history.events.empty()) {
    out.Append(Html::Markup("<p>За последние 90 дней изменений нет.</p>\n"));
    return;
  }
  WriteEvents(report, out);
}

}  // namespace report
