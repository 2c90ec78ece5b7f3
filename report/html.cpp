#include "report/html.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "pkg/util/version.h"
#include "report/columns.h"
#include "report/html_chart.h"
#include "report/html_history.h"
#include "report/html_text.h"

namespace report {
namespace {

struct Bar {
  Html label;   // under the bar
  Html label2;  // a second line (the year)
  Html title;   // on hovering
  size_t count = 0;
  bool expired = false;
};

// A bar chart: one bar per entry, `slot` pixels wide, its count above it.
Html BarChart(const std::vector<Bar>& bars, std::string_view caption, int slot) {
  constexpr int kBarWidth = 24, kTop = 18, kPlot = 140, kBottom = 34;
  const int width = static_cast<int>(bars.size()) * slot + 8;
  size_t most = 1;
  for (const Bar& b : bars) most = std::max(most, b.count);
  SvgChart chart(width, kTop + kPlot + kBottom, caption);
  for (size_t i = 0; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    const int x = 4 + static_cast<int>(i) * slot;
    const int h = b.count == 0 ? 0 : std::max(2, static_cast<int>(static_cast<double>(b.count) / most * kPlot));
    const int center = x + slot / 2;
    chart.Group("", b.title + Html::Format(": {}", b.count));
    chart.Rect(b.expired ? "bar expired" : "bar", x + (slot - kBarWidth) / 2, kTop + kPlot - h, kBarWidth, h);
    if (b.count > 0) chart.Text("", center, kTop + kPlot - h - 4, Html::Format("{}", b.count));
    chart.Text("", center, kTop + kPlot + 14, b.label);
    chart.Text("", center, kTop + kPlot + 28, b.label2);
    chart.EndGroup();
  }
  chart.Line("axis", 0, kTop + kPlot, width, kTop + kPlot);
  chart.NewLine();
  return std::move(chart).Finish();
}

// A chart of the registers by the period in which a term of theirs ends: a bar for the
// terms already over, then one per period from the present one on; the figure's caption
// counts the terms beyond the last bar and the registers without a term.
struct TermChart {
  std::optional<Day> Assessment::*end;
  std::optional<int64_t> Assessment::*days_left;
  int months;   // in a period: 1 (a month) or 3 (a quarter)
  int periods;  // the bars after the first
  int slot;     // a bar's place, pixels
  std::string_view over_label, over_title;  // the first bar's
  std::string_view label;                   // read out for the chart
  std::string_view note;                    // the caption's first sentence
  std::string_view without;                 // who has no term, in the caption
  // Names the bar of a period: the period's number in its year from 0 (the month or the
  // quarter), the year, and whether it is the present period.
  void (*name)(int of_year, int year, bool present, Bar& bar);
};

// The bars of the months: the year under the present month and under January.
void NameMonth(int month0, int year, bool present, Bar& bar) {
  bar.label = Html::Escape(MonthShortName(month0 + 1));
  if (present || month0 == 0) bar.label2 = Html::Format("{}", year);
  bar.title = Html::Format("ФН истекает: {} {}", bar.label, year);
}

// The bars of the quarters: the year under each.
void NameQuarter(int quarter0, int year, bool, Bar& bar) {
  bar.label = Html::Format("{} кв.", quarter0 + 1);
  bar.label2 = Html::Format("{}", year);
  bar.title = Html::Format("Подписка до {} квартала {} года", quarter0 + 1, year);
}

// The FN's term by months, the subscription's by quarters.
constexpr TermChart kTermCharts[] = {
    {.end = &Assessment::fn_end, .days_left = &Assessment::fn_days_left, .months = 1, .periods = 24, .slot = 34,
     .over_label = "истёк", .over_title = "ФН уже истёк", .label = "Сроки ФН по месяцам",
     .note = "Сроки ФН по месяцам на 24 месяца вперёд", .without = "без даты", .name = NameMonth},
    {.end = &Assessment::subscription_end, .days_left = &Assessment::subscription_days_left, .months = 3, .periods = 8,
     .slot = 52, .over_label = "истекла", .over_title = "Подписка уже истекла",
     .label = "Окончание подписок по кварталам", .note = "Окончание подписок по кварталам",
     .without = "без подписки или с нераспознанным сроком", .name = NameQuarter},
};

Html TermFigure(const Report& report, const TermChart& c) {
  const auto period = [&](YearMonth ym) { return (ym.year * 12 + ym.month - 1) / c.months; };
  const int now = period(YearMonthOf(report.today)), per_year = 12 / c.months;
  std::vector<Bar> bars(1 + c.periods);
  bars[0] = {Html::Escape(c.over_label), Html(), Html::Escape(c.over_title), 0, true};
  for (int i = 0; i < c.periods; ++i) c.name((now + i) % per_year, (now + i) / per_year, i == 0, bars[1 + i]);
  size_t later = 0, without = 0;
  for (const Row& row : report.rows) {
    const Assessment& a = row.assessment;
    if (!(a.*c.end)) {
      ++without;
    } else if (*(a.*c.days_left) < 0) {
      ++bars[0].count;
    } else if (const int index = period(YearMonthOf(*(a.*c.end))) - now; index < c.periods) {
      ++bars[1 + index].count;
    } else {
      ++later;
    }
  }
  return Html::Markup("<figure>\n") + BarChart(bars, c.label, c.slot) +
         Html::Format("<figcaption class=\"note\">{}. Позже: {}, {}: {}.</figcaption>\n</figure>\n",
                      Html::Escape(c.note), later, Html::Escape(c.without), without);
}

std::string_view KindName(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kText: return "text";
    case ColumnKind::kNumber: return "number";
    case ColumnKind::kDate: return "date";
    case ColumnKind::kStatus: return "status";
  }
  return "text";
}

std::string_view FilterName(PageFilter filter) {
  switch (filter) {
    case PageFilter::kNone: return "";
    case PageFilter::kOrganisation: return "org";
    case PageFilter::kWorkstation: return "host";
  }
  return "";
}

bool OnSeveralHosts(const Row& row) { return row.reg->hosts.size() >= 2; }

// Whether the text holds a run of more than 24 characters without a blank: such a run
// (a long name or a path) may break anywhere (class "long"); other words break only
// between words, so that a narrow column never splits an ordinary word.
bool HasLongRun(std::string_view text) {
  constexpr int kLongest = 24;
  int run = 0;
  for (const char c : text) {
    if (c == ' ') {
      run = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++run > kLongest) {  // a character's first byte
      return true;
    }
  }
  return false;
}

// The controls above the table: shown by the script, which alone makes them work. The
// text filter and the choices of status, organisation and workstation apply to every
// table marked data-filtered (the status to the rows' classes, the others to the column
// whose header names them in data-filter); the choice of columns to this table.
Html Controls() {
  Html s = Html::Markup(
      "<div class=\"controls\" hidden>"
      "<input id=\"filter\" type=\"search\" placeholder=\"Фильтр: любой текст строки\" aria-label=\"Фильтр по тексту\">"
      "<select id=\"filter-status\" data-filter=\"status\" aria-label=\"Статус\">"
      "<option value=\"\">Все статусы</option>");
  for (Status status : {Status::kCritical, Status::kWarning, Status::kOk}) {
    s.AppendFormat("<option value=\"{}\">{}</option>", Html::Escape(StatusName(status)),
                   Html::Escape(StatusText(status)));
  }
  s.AppendMarkup(
      "<option value=\"several\">на нескольких рабочих станциях</option></select>"
      "<select id=\"filter-org\" data-filter=\"org\" aria-label=\"Организация\"><option value=\"\">Все организации"
      "</option></select>"
      "<select id=\"filter-host\" data-filter=\"host\" aria-label=\"Рабочая станция\"><option value=\"\">Все рабочие "
      "станции</option></select>"
      "<details class=\"choice\"><summary>Столбцы</summary><div id=\"columns\"></div></details>"
      "<span id=\"shown\" class=\"shown\" data-shown-for=\"registers\"></span></div>\n");
  return s;
}

// A cell of the register table, the one place that writes one. It carries no class but
// "long" (see HasLongRun): the page's style gives each column's cells their look by
// position (ColumnStyle in page_assets.cpp). A number is written from its value, and
// sorts by that text; the status sorts by data-k. `several` marks the target of the
// summary's link #table-several.
void AppendCell(const Column& column, const Cell& cell, bool several, Html& s) {
  s.AppendMarkup(several ? "<td id=\"table-several\"" : "<td");
  switch (column.kind) {
    case ColumnKind::kNumber:
      s.AppendMarkup(">");
      if (cell.number) s.AppendFormat("{}", *cell.number);
      break;
    case ColumnKind::kStatus:
      s.AppendFormat(" data-k=\"{}\">", cell.number.value_or(0));
      s.AppendEscaped(cell.text);
      break;
    case ColumnKind::kDate:
      s.AppendMarkup(">");
      s.AppendEscaped(cell.text);
      break;
    case ColumnKind::kText:
      s.AppendMarkup(column.place != PagePlace::kDetail && column.place != PagePlace::kWhole && HasLongRun(cell.text)
                         ? " class=\"long\">"
                         : ">");
      s.AppendEscaped(cell.text);
      break;
  }
  s.AppendMarkup("</td>");
}

// One row per register, in the report's order. The first row of each status, and the
// first register on several workstations, hold the targets of the summary's links
// (#table-critical, #table-warning, #table-several), which with the script also filter
// the table.
void WriteTable(const Report& report, HtmlSink& out) {
  const auto& columns = Columns();
  const HistoryMarks history(report.history);
  Html s = Controls() + Html::Markup("<div class=\"wrap\"><table id=\"registers\" data-filtered") +
           history.table_attributes() + Html::Markup(">\n<thead><tr>");
  for (const Column& c : columns) {
    s.AppendFormat("<th scope=\"col\" data-kind=\"{}\"", Html::Escape(KindName(c.kind)));
    if (c.place == PagePlace::kWide) s.AppendMarkup(" class=\"wide\"");
    if (c.place == PagePlace::kDetail) s.AppendMarkup(" data-detail");
    if (c.filter != PageFilter::kNone) s.AppendFormat(" data-filter=\"{}\"", Html::Escape(FilterName(c.filter)));
    s.AppendFormat(">{}</th>", Html::Escape(c.title));
  }
  s.AppendMarkup("</tr></thead>\n<tbody>\n");
  out.Append(s);
  std::string scratch;
  bool first_of[3] = {true, true, true};
  bool first_several = true;
  for (const Row& row : report.rows) {
    const Status status = row.assessment.status;
    const bool several = OnSeveralHosts(row);
    s.clear();
    s.AppendMarkup("<tr class=\"").AppendEscaped(StatusName(status));
    if (several) s.AppendMarkup(" several");
    s.AppendMarkup("\"");
    if (std::exchange(first_of[static_cast<int>(status)], false)) {
      s.AppendMarkup(" id=\"table-").AppendEscaped(StatusName(status)).AppendMarkup("\"");
    }
    history.AppendRowAttributes(row.reg->current().text(kSerial), s);
    s.AppendMarkup(">");
    for (const Column& c : columns) {
      const bool target = &c == &columns.front() && several && std::exchange(first_several, false);
      AppendCell(c, c.cell(row, scratch), target, s);
    }
    s.AppendMarkup("</tr>\n");
    out.Append(s);
  }
  out.Append(Html::Markup("</tbody>\n</table></div>\n"));
}

void WriteProblems(const Report& report, HtmlSink& out) {
  out.Append(Html::Markup("<h2 id=\"problems\">Проблемы</h2>\n"));
  if (report.problems.empty()) {
    out.Append(Html::Markup("<p>Нет: все найденные файлы записей прочитаны.</p>\n"));
    return;
  }
  out.Append(Html::Markup(
      "<table class=\"problems\">\n<thead><tr><th>Путь</th><th>Причина</th></tr></thead>\n<tbody>\n"));
  for (const Problem& p : report.problems) {
    out.Append(Html::Format("<tr><td>{}</td><td>{}</td></tr>\n", Html::Escape(p.path), Html::Escape(p.reason)));
  }
  out.Append(Html::Markup("</tbody>\n</table>\n"));
}

void WriteSeveralHosts(const Report& report, HtmlSink& out) {
  out.Append(Html::Markup("<h2 id=\"several\">ККТ на нескольких рабочих станциях</h2>\n"));
  Html s;
  for (const Row& row : report.rows) {
    if (row.reg->hosts.size() < 2) continue;
    s.AppendFormat("<li><b>{}</b> ({}):<ul>\n", Html::Escape(row.reg->current().text(kSerial)),
                   Html::Escape(row.reg->current().text(kModel)));
    for (const Record& h : row.reg->hosts) {
      const std::string_view host = h.text(kHostname), time = h.text(kCurrentTime);
      s.AppendFormat("<li>{}: последние данные {}, файл {}</li>\n", Html::Escape(host.empty() ? "(без имени)" : host),
                     Html::Escape(time.empty() ? "(время не указано)" : time), Html::Escape(h.path));
    }
    s.AppendMarkup("</ul></li>\n");
  }
  if (s.empty()) {
    out.Append(Html::Markup("<p>Нет: каждая ККТ замечена только на одной рабочей станции.</p>\n"));
    return;
  }
  out.Append(Html::Markup("<p class=\"note\">Записи одной ККТ с разными именами рабочих станций: ККТ перенесли, "
                          "или диск рабочей станции скопировали.</p>\n<ul>\n") +
             s + Html::Markup("</ul>\n"));
}

}  // namespace

void WriteHtml(const Report& report, Sink& sink) {
  HtmlSink out(sink);
  const Html today = Html::Escape(FormatDate(report.today));
  size_t several = 0;
  for (const Row& row : report.rows) several += OnSeveralHosts(row) ? 1 : 0;
  const size_t critical = report.Count(Status::kCritical), warning = report.Count(Status::kWarning);
  Html s = Html::Markup("<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n");
  // the policy is ours: base64 digests and single quotes, nothing to escape
  s.AppendFormat("<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">\n",
                 Html::Markup(ContentSecurityPolicy()));
  s.AppendMarkup("<meta name=\"referrer\" content=\"no-referrer\">\n");
  s.AppendMarkup("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  s.AppendFormat("<title>Отчёт по ККТ на {}</title>\n", today);
  s.AppendFormat("<style>{}</style>\n</head>\n<body>\n", Html::Markup(PageStyle()));
  s.AppendFormat("<h1>Отчёт по ККТ на {}</h1>\n<p class=\"meta\">", today);
  if (!report.made.empty()) s.AppendFormat("Сформирован {} по местному времени. ", Html::Escape(report.made));
  s.AppendFormat(
      "Дни до конца сроков и возраст данных считаются от {}. "
      "Критично: ФН или подписка истекают не позже чем через {} дн. Внимание: истекают не позже чем "
      "через {} дн., данные старше {} дн. или ККТ на нескольких рабочих станциях. Записей прочитано: {}. "
      "fiskarium-report {}.</p>\n",
      today, report.limits.crit_days, report.limits.warn_days, report.limits.stale_days, report.records,
      Html::Escape(util::kVersion));
  // a name, not a link: the page leads nowhere outside itself
  s.AppendMarkup(
      "<p class=\"meta\">Для Excel и LibreOffice откройте файл <b>registers.xlsx</b> из той же папки.</p>\n");
  // each card with a link shows its registers in the table (or the problems)
  s.AppendMarkup("<ul class=\"summary\">\n");
  s.AppendFormat("<li><a href=\"#table\"><b>{}</b>ККТ</a></li>\n", report.rows.size());
  s.AppendFormat("<li><span><b>{}</b>рабочих станций</span></li>\n", report.workstations);
  s.AppendFormat("<li class=\"critical\"><a href=\"#table-critical\"><b>{}</b>критично</a></li>\n", critical);
  s.AppendFormat("<li class=\"warning\"><a href=\"#table-warning\"><b>{}</b>внимание</a></li>\n", warning);
  s.AppendFormat("<li><a href=\"#table-several\"><b>{}</b>на нескольких рабочих станциях</a></li>\n", several);
  s.AppendFormat("<li><a href=\"#problems\"><b>{}</b>проблем с файлами</a></li>\n", report.problems.size());
  s.AppendMarkup("</ul>\n");
  s.AppendFormat(
      "<p class=\"jump\">Перейти: <a href=\"#table-critical\">критичные ККТ ({})</a> · "
      "<a href=\"#table-warning\">требуют внимания ({})</a> · "
      "<a href=\"#several\">ККТ на нескольких рабочих станциях ({})</a> · "
      "<a href=\"#problems\">проблемы с файлами ({})</a>{}</p>\n",
      critical, warning, several, report.problems.size(), HistoryJumpLink(report.history));
  s.AppendMarkup("<h2>Сроки</h2>\n<div class=\"charts\">\n");
  for (const TermChart& chart : kTermCharts) s += TermFigure(report, chart);
  s.AppendMarkup("</div>\n<h2 id=\"table\">ККТ</h2>\n");
  out.Append(s);
  WriteTable(report, out);
  WriteHistory(report, out);
  WriteProblems(report, out);
  WriteSeveralHosts(report, out);
  out.Append(Html::Format("<script>{}</script>\n</body>\n</html>\n", Html::Markup(PageScript())));
}

}  // namespace report
