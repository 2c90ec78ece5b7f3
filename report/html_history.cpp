#include "report/html_history.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "report/columns.h"
#include "report/html.h"

namespace report {
namespace {

constexpr int kEventDays = 90;   // the events shown: History::events
constexpr int kChartDays = 365;  // the runs drawn: History::runs

constexpr const char* kMonths[] = {"янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"};

// The day most registers were first seen (the earliest of equals); 0 for none.
Day CommonFirstSeen(const History& history) {
  std::unordered_map<Day, size_t> count;
  for (const auto& [serial, reg] : history.registers) ++count[reg.first_seen];
  Day best = 0;
  size_t most = 0;
  for (const auto& [day, n] : count) {
    if (n > most || (n == most && day < best)) {
      best = day;
      most = n;
    }
  }
  return best;
}

}  // namespace

HistoryMarks::HistoryMarks(const History& history) : history_(&history) {
  if (!history.kept) return;
  if (history.registers.empty()) {
    table_ = " data-seen=\"\"";
    return;
  }
  common_seen_ = CommonFirstSeen(history);
  table_ = fmt::format(" data-seen=\"{}\"", FormatDate(common_seen_));
}

void HistoryMarks::AppendRowAttributes(std::string_view serial, std::string& out) const {
  if (table_.empty()) return;
  const auto it = history_->registers.find(std::string(serial));
  if (it == history_->registers.end()) {
    if (!history_->registers.empty()) out += " data-seen=\"\"";
    return;
  }
  const RegisterHistory& reg = it->second;
  if (reg.first_seen != common_seen_) out += fmt::format(" data-seen=\"{}\"", FormatDate(reg.first_seen));
  if (reg.last_change) out += fmt::format(" data-changed=\"{}\"", FormatDate(*reg.last_change));
}

std::string HistoryJumpLink(const History& history) {
  if (!history.kept) return " · <a href=\"#changes\">изменения (история не ведётся)</a>";
  return fmt::format(" · <a href=\"#changes\">изменения за {} дней ({})</a>", kEventDays, history.events.size());
}

namespace {

// The registers of each status at each run of the last 365 days up to `end`, as inline
// SVG: one strip per status, each on its own scale (a few critical registers among
// thousands would not show on a common one), the months marked under them.
std::string RunsChart(const std::vector<RunCounts>& runs, Day end) {
  constexpr int kWidth = 720, kSide = 8, kLabel = 16, kPlot = 44, kGap = 12, kAxis = 30;
  constexpr int kStrip = kLabel + kPlot + kGap;
  const Day start = end - (kChartDays - 1);
  const double per_day = static_cast<double>(kWidth - 2 * kSide) / (kChartDays - 1);
  auto x = [&](Day day) { return kSide + static_cast<double>(std::clamp(day, start, end) - start) * per_day; };
  struct Strip {
    Status status;
    size_t RunCounts::*count;
  };
  constexpr Strip kStrips[] = {{Status::kCritical, &RunCounts::critical},
                               {Status::kWarning, &RunCounts::warning},
                               {Status::kOk, &RunCounts::ok}};
  const int height = 3 * kStrip + kAxis;
  std::string svg = ChartStart(kWidth, height, "Число ККТ по состояниям при каждом запуске за последние 365 дней");
  for (size_t i = 0; i < std::size(kStrips); ++i) {
    const Strip& strip = kStrips[i];
    const int top = static_cast<int>(i) * kStrip, base = top + kLabel + kPlot;
    size_t most = 0;
    for (const RunCounts& r : runs) most = std::max(most, r.*strip.count);
    const size_t now = runs.empty() ? 0 : runs.back().*strip.count;
    const std::string_view name = StatusName(strip.status);
    svg += fmt::format("<g class=\"{}\"><title>{}: сейчас {}, наибольшее за 365 дней {}</title>", name,
                       StatusText(strip.status), now, most);
    svg += fmt::format("<text class=\"label\" x=\"{}\" y=\"{}\">{}: сейчас {}, наибольшее {}</text>", kSide, top + 12,
                       StatusText(strip.status), now, most);
    svg += fmt::format("<line class=\"axis\" x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\"/>", kSide, base, kWidth - kSide);
    std::string points;
    double last_x = 0, last_y = base;
    for (const RunCounts& r : runs) {
      last_x = x(r.day);
      last_y = base - static_cast<double>(r.*strip.count) / std::max<size_t>(most, 1) * kPlot;
      points += fmt::format("{}{:.1f},{:.1f}", points.empty() ? "" : " ", last_x, last_y);
    }
    if (!runs.empty()) {
      svg += fmt::format("<polyline class=\"line\" points=\"{}\"/>", points);
      svg += fmt::format("<circle class=\"dot\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"3\"/>", last_x, last_y);
    }
    svg += "</g>\n";
  }
  // a mark at the first day of each month, the year under January and the first month
  const int axis = 3 * kStrip - kGap;
  bool first = true;
  for (Day day = start + 1; day <= end; ++day) {
    const YearMonth ym = YearMonthOf(day);
    if (YearMonthOf(day - 1).month == ym.month) continue;
    svg += fmt::format("<line class=\"tick\" x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\"/>", x(day), axis,
                       axis + 4);
    svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\">{}</text>", x(day), axis + 15, kMonths[ym.month - 1]);
    if (first || ym.month == 1) svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\">{}</text>", x(day), axis + 27, ym.year);
    svg += "\n";
    first = false;
  }
  svg += "</svg>\n";
  return svg;
}

// The rows of the registers of these events, in the report's order: event serial number
// to row number.
std::unordered_map<std::string_view, size_t> RowsOf(const Report& report) {
  constexpr size_t kNone = std::numeric_limits<size_t>::max();
  std::unordered_map<std::string_view, size_t> rows;
  for (const Event& e : report.history.events) rows.emplace(e.serial, kNone);
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const auto it = rows.find(report.rows[i].reg->current().text(kSerial));
    if (it != rows.end() && it->second == kNone) it->second = i;
  }
  std::erase_if(rows, [](const auto& entry) { return entry.second == kNone; });
  return rows;
}

const Column* OrganisationColumn() {
  for (const Column& c : Columns()) {
    if (c.filter == PageFilter::kOrganisation) return &c;
  }
  return nullptr;
}

void WriteEvents(const Report& report, Sink& out) {
  const auto rows = RowsOf(report);
  const Column* organisation = OrganisationColumn();
  std::string s =
      "<p class=\"note\">События за последние 90 дней, новые сверху. Фильтры над таблицей ККТ отбирают и их: "
      "состояние и организация — по нынешней строке ККТ в таблице. <span class=\"shown\" "
      "data-shown-for=\"changes-table\"></span></p>\n"
      "<div class=\"wrap\"><table id=\"changes-table\" class=\"events\" data-filtered>\n<thead><tr>"
      "<th scope=\"col\">Дата</th><th scope=\"col\">Событие</th><th scope=\"col\">Заводской номер</th>"
      "<th scope=\"col\" data-filter=\"host\">Рабочая станция</th><th scope=\"col\" data-filter=\"org\">Организация</th>"
      "<th scope=\"col\">Было</th><th scope=\"col\">Стало</th></tr></thead>\n<tbody>\n";
  std::string scratch;
  for (const Event& e : report.history.events) {
    const auto it = rows.find(e.serial);
    const Row* row = it == rows.end() ? nullptr : &report.rows[it->second];
    std::string org;
    if (row) {
      s += fmt::format("<tr class=\"{}{}\" data-row=\"{}\">", StatusName(row->assessment.status),
                       row->reg->hosts.size() >= 2 ? " several" : "", it->second);
      if (organisation) org = EscapeHtml(organisation->cell(*row, scratch).text);
    } else {
      s += "<tr>";
    }
    s += fmt::format("<td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                     FormatDate(e.day), EscapeHtml(EventKindText(e.kind)), EscapeHtml(e.serial),
                     EscapeHtml(e.hostname), org, EscapeHtml(e.old_value), EscapeHtml(e.new_value));
  }
  s += "</tbody>\n</table></div>\n";
  out.Append(s);
}

}  // namespace

void WriteHistory(const Report& report, Sink& out) {
  const History& history = report.history;
  out.Append("<h2 id=\"changes\">Изменения</h2>\n");
  if (!history.kept) {
    out.Append("<p class=\"no-history\">" + (history.note.empty() ? std::string("История не ведётся.")
                                                                    : EscapeHtml(history.note)) +
               "</p>\n");
    return;
  }
  if (!history.runs.empty()) {
    out.Append("<figure class=\"runs\">\n" + RunsChart(history.runs, std::max(report.today, history.runs.back().day)) +
               fmt::format("<figcaption class=\"note\">Число ККТ по состояниям (критично, внимание, в норме) при каждом "
                           "запуске отчёта за последние 365 дней, запусков: {}. У каждой полосы свой масштаб."
                           "</figcaption>\n</figure>\n",
                           history.runs.size()));
  }
  if (history.events.empty()) {
    out.Append("<p>За последние 90 дней изменений нет.</p>\n");
    return;
  }
  WriteEvents(report, out);
}

}  // namespace report
