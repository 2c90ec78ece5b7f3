#include "report/html.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "pkg/util/text.h"
#include "pkg/util/version.h"
#include "report/columns.h"
#include "report/html_history.h"

namespace report {
namespace {

// The bytes that stand for themselves: printable ASCII but for the markup characters.
constexpr auto kPlainHtml = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
  return plain;
}();

void AppendEscapedHtml(std::string_view text, std::string& out) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t run = util::PlainRunEnd(text, pos, kPlainHtml);
    out.append(text.data() + pos, run - pos);
    if (run == text.size()) break;
    pos = run;
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x80) {
      if (util::DecodeUtf8(text, pos)) {
        out.append(text.substr(run, pos - run));
      } else {
        out += "\xEF\xBF\xBD";
      }
      continue;
    }
    ++pos;
    switch (b) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\t':
      case '\n':
      case '\r': out += static_cast<char>(b); break;
      default: out += "\xEF\xBF\xBD";  // the other control characters
    }
  }
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  AppendEscapedHtml(text, out);
  return out;
}

std::string ChartStart(int width, int height, std::string_view label) {
  // the page's style lets the chart shrink with the window (max-width: 100%, height: auto)
  return fmt::format(
      "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
      "role=\"img\" aria-label=\"{2}\">\n",
      width, height, EscapeHtml(label));
}

namespace {

constexpr const char* kMonths[] = {"янв", "фев", "мар", "апр", "май", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"};

struct Bar {
  std::string label;   // under the bar
  std::string label2;  // a second line (the year)
  std::string title;   // on hovering
  size_t count = 0;
  bool expired = false;
};

// A bar chart as inline SVG: one bar per entry, `kSlot` pixels wide, its count above it.
std::string Chart(const std::vector<Bar>& bars, std::string_view caption, int kSlot) {
  constexpr int kBarWidth = 24, kTop = 18, kPlot = 140, kBottom = 34;
  const int width = static_cast<int>(bars.size()) * kSlot + 8;
  const int height = kTop + kPlot + kBottom;
  size_t most = 1;
  for (const Bar& b : bars) most = std::max(most, b.count);
  std::string svg = ChartStart(width, height, caption);
  for (size_t i = 0; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    const int x = 4 + static_cast<int>(i) * kSlot;
    const int h = b.count == 0 ? 0 : std::max(2, static_cast<int>(static_cast<double>(b.count) / most * kPlot));
    const int center = x + kSlot / 2;
    svg += fmt::format("<g><title>{}: {}</title>", EscapeHtml(b.title), b.count);
    svg += fmt::format("<rect class=\"bar{}\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/>", b.expired ? " expired" : "",
                       x + (kSlot - kBarWidth) / 2, kTop + kPlot - h, kBarWidth, h);
    if (b.count > 0) svg += fmt::format("<text x=\"{}\" y=\"{}\">{}</text>", center, kTop + kPlot - h - 4, b.count);
    svg += fmt::format("<text x=\"{}\" y=\"{}\">{}</text>", center, kTop + kPlot + 14, EscapeHtml(b.label));
    svg += fmt::format("<text x=\"{}\" y=\"{}\">{}</text></g>\n", center, kTop + kPlot + 28, EscapeHtml(b.label2));
  }
  svg += fmt::format("<line class=\"axis\" x1=\"0\" y1=\"{0}\" x2=\"{1}\" y2=\"{0}\"/>\n</svg>\n", kTop + kPlot, width);
  return svg;
}

std::string FnChart(const Report& report) {
  constexpr int kMonthsAhead = 24;
  std::vector<Bar> bars(1 + kMonthsAhead);
  bars[0] = {"истёк", "", "ФН уже истёк", 0, true};
  const YearMonth now = YearMonthOf(report.today);
  for (int i = 0; i < kMonthsAhead; ++i) {
    const int month0 = now.month - 1 + i;
    const int year = now.year + month0 / 12, month = month0 % 12 + 1;
    bars[1 + i].label = kMonths[month - 1];
    bars[1 + i].label2 = (i == 0 || month == 1) ? std::to_string(year) : "";
    bars[1 + i].title = fmt::format("ФН истекает: {} {}", kMonths[month - 1], year);
  }
  size_t later = 0, undated = 0;
  for (const Row& row : report.rows) {
    const Assessment& a = row.assessment;
    if (!a.fn_end) {
      ++undated;
    } else if (*a.fn_days_left < 0) {
      ++bars[0].count;
    } else {
      const YearMonth ym = YearMonthOf(*a.fn_end);
      const int index = (ym.year - now.year) * 12 + (ym.month - now.month);
      if (index < kMonthsAhead) {
        ++bars[1 + index].count;
      } else {
        ++later;
      }
    }
  }
  return "<figure>\n" + Chart(bars, "Сроки ФН по месяцам", 34) +
         fmt::format("<figcaption class=\"note\">Сроки ФН по месяцам на 24 месяца вперёд. Позже: {}, без даты: {}."
                     "</figcaption>\n</figure>\n",
                     later, undated);
}

std::string SubscriptionChart(const Report& report) {
  constexpr int kQuarters = 8;
  std::vector<Bar> bars(1 + kQuarters);
  bars[0] = {"истекла", "", "Подписка уже истекла", 0, true};
  const YearMonth now = YearMonthOf(report.today);
  const int first = now.year * 4 + (now.month - 1) / 3;
  for (int i = 0; i < kQuarters; ++i) {
    const int q = first + i;
    bars[1 + i].label = fmt::format("{} кв.", q % 4 + 1);
    bars[1 + i].label2 = std::to_string(q / 4);
    bars[1 + i].title = fmt::format("Подписка до {} квартала {} года", q % 4 + 1, q / 4);
  }
  size_t later = 0, none = 0;
  for (const Row& row : report.rows) {
    const Assessment& a = row.assessment;
    if (!a.subscription_end) {
      ++none;
    } else if (*a.subscription_days_left < 0) {
      ++bars[0].count;
    } else {
      const YearMonth ym = YearMonthOf(*a.subscription_end);
      const int index = ym.year * 4 + (ym.month - 1) / 3 - first;
      if (index < kQuarters) {
        ++bars[1 + index].count;
      } else {
        ++later;
      }
    }
  }
  return "<figure>\n" + Chart(bars, "Окончание подписок по кварталам", 52) +
         fmt::format("<figcaption class=\"note\">Окончание подписок по кварталам. Позже: {}, без подписки или с "
                     "нераспознанным сроком: {}.</figcaption>\n</figure>\n",
                     later, none);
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
std::string Controls() {
  std::string s =
      "<div class=\"controls\" hidden>"
      "<input id=\"filter\" type=\"search\" placeholder=\"Фильтр: любой текст строки\" aria-label=\"Фильтр по тексту\">"
      "<select id=\"filter-status\" data-filter=\"status\" aria-label=\"Статус\"><option value=\"\">Все статусы</option>";
  for (Status status : {Status::kCritical, Status::kWarning, Status::kOk}) {
    s += fmt::format("<option value=\"{}\">{}</option>", StatusName(status), StatusText(status));
  }
  s += "<option value=\"several\">на нескольких рабочих станциях</option></select>"
       "<select id=\"filter-org\" data-filter=\"org\" aria-label=\"Организация\"><option value=\"\">Все организации"
       "</option></select>"
       "<select id=\"filter-host\" data-filter=\"host\" aria-label=\"Рабочая станция\"><option value=\"\">Все рабочие "
       "станции</option></select>"
       "<details class=\"choice\"><summary>Столбцы</summary><div id=\"columns\"></div></details>"
       "<span id=\"shown\" class=\"shown\" data-shown-for=\"registers\"></span></div>\n";
  return s;
}

// One row per register. Cells carry no class but "long" (see HasLongRun): the page's
// style gives each column's cells their look by position (ColumnStyle in
// page_assets.cpp). A number sorts by its text, the status by data-k. The first row of
// each status, and the first register on several workstations, hold the targets of the
// summary's links (#table-critical, #table-warning, #table-several), which with the
// script also filter the table.
void WriteTable(const Report& report, Sink& out) {
  const auto& columns = Columns();
  const HistoryMarks history(report.history);
  std::string s = Controls() + "<div class=\"wrap\"><table id=\"registers\" data-filtered" +
                  history.table_attributes() + ">\n<thead><tr>";
  for (const Column& c : columns) {
    s += fmt::format("<th scope=\"col\" data-kind=\"{}\"", KindName(c.kind));
    if (c.place == PagePlace::kWide) s += " class=\"wide\"";
    if (c.place == PagePlace::kDetail) s += " data-detail";
    if (c.filter != PageFilter::kNone) s += fmt::format(" data-filter=\"{}\"", FilterName(c.filter));
    s += fmt::format(">{}</th>", EscapeHtml(c.title));
  }
  s += "</tr></thead>\n<tbody>\n";
  out.Append(s);
  std::string scratch;
  bool first_of[3] = {true, true, true};
  bool first_several = true;
  for (const Row& row : report.rows) {
    const Status status = row.assessment.status;
    const bool several = OnSeveralHosts(row);
    s = "<tr class=\"";
    s += StatusName(status);
    if (several) s += " several";
    s += '"';
    if (std::exchange(first_of[static_cast<int>(status)], false)) {
      s += " id=\"table-";
      s += StatusName(status);
      s += '"';
    }
    history.AppendRowAttributes(row.reg->current().text(kSerial), s);
    s += '>';
    bool first_cell = true;
    for (const Column& c : columns) {
      const Cell cell = c.cell(row, scratch);
      s += "<td";
      if (first_cell && several && std::exchange(first_several, false)) s += " id=\"table-several\"";
      first_cell = false;
      switch (c.kind) {
        case ColumnKind::kNumber:
          s += '>';
          s += cell.text;  // digits and a minus sign only
          break;
        case ColumnKind::kStatus:
          s += " data-k=\"";
          s += std::to_string(cell.number.value_or(0));
          s += "\">";
          AppendEscapedHtml(cell.text, s);
          break;
        case ColumnKind::kDate:
          s += '>';
          AppendEscapedHtml(cell.text, s);
          break;
        case ColumnKind::kText:
          s += c.place != PagePlace::kDetail && c.place != PagePlace::kWhole && HasLongRun(cell.text)
                   ? " class=\"long\">"
                   : ">";
          AppendEscapedHtml(cell.text, s);
          break;
      }
      s += "</td>";
    }
    s += "</tr>\n";
    out.Append(s);
  }
  out.Append("</tbody>\n</table></div>\n");
}

void WriteProblems(const Report& report, Sink& out) {
  out.Append("<h2 id=\"problems\">Проблемы</h2>\n");
  if (report.problems.empty()) {
    out.Append("<p>Нет: все найденные файлы записей прочитаны.</p>\n");
    return;
  }
  out.Append("<table class=\"problems\">\n<thead><tr><th>Путь</th><th>Причина</th></tr></thead>\n<tbody>\n");
  for (const Problem& p : report.problems) {
    out.Append("<tr><td>" + EscapeHtml(p.path) + "</td><td>" + EscapeHtml(p.reason) + "</td></tr>\n");
  }
  out.Append("</tbody>\n</table>\n");
}

void WriteSeveralHosts(const Report& report, Sink& out) {
  out.Append("<h2 id=\"several\">ККТ на нескольких рабочих станциях</h2>\n");
  std::string s;
  for (const Row& row : report.rows) {
    if (row.reg->hosts.size() < 2) continue;
    s += fmt::format("<li><b>{}</b> ({}):<ul>\n", EscapeHtml(row.reg->current().text(kSerial)),
                     EscapeHtml(row.reg->current().text(kModel)));
    for (const Record& h : row.reg->hosts) {
      s += fmt::format("<li>{}: последние данные {}, файл {}</li>\n",
                       h.text(kHostname).empty() ? "(без имени)" : EscapeHtml(h.text(kHostname)),
                       h.text(kCurrentTime).empty() ? "(время не указано)" : EscapeHtml(h.text(kCurrentTime)),
                       EscapeHtml(h.path));
    }
    s += "</ul></li>\n";
  }
  out.Append(s.empty() ? "<p>Нет: каждая ККТ замечена только на одной рабочей станции.</p>\n"
                       : "<p class=\"note\">Записи одной ККТ с разными именами рабочих станций: ККТ перенесли, "
                         "или диск рабочей станции скопировали.</p>\n<ul>\n" + s + "</ul>\n");
}

}  // namespace

void WriteHtml(const Report& report, Sink& out) {
  const std::string today = FormatDate(report.today);
  size_t several = 0;
  for (const Row& row : report.rows) several += OnSeveralHosts(row) ? 1 : 0;
  const size_t critical = report.Count(Status::kCritical), warning = report.Count(Status::kWarning);
  std::string s = "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n";
  // the policy is ours: base64 digests and single quotes, nothing to escape
  s += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + ContentSecurityPolicy() + "\">\n";
  s += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  s += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  s += fmt::format("<title>Отчёт по ККТ на {}</title>\n", today);
  s += "<style>" + std::string(PageStyle()) + "</style>\n</head>\n<body>\n";
  s += fmt::format("<h1>Отчёт по ККТ на {}</h1>\n<p class=\"meta\">", today);
  if (!report.made.empty()) s += fmt::format("Сформирован {} по местному времени. ", EscapeHtml(report.made));
  s += fmt::format(
      "Дни до конца сроков и возраст данных считаются от {}. "
      "Критично: ФН или подписка истекают не позже чем через {} дн. Внимание: истекают не позже чем "
      "через {} дн., данные старше {} дн. или ККТ на нескольких рабочих станциях. Записей прочитано: {}. "
      "fiskarium-report {}.</p>\n",
      today, report.limits.crit_days, report.limits.warn_days, report.limits.stale_days, report.records,
      util::kVersion);
  // a name, not a link: the page leads nowhere outside itself
  s += "<p class=\"meta\">Для Excel и LibreOffice откройте файл <b>registers.xlsx</b> из той же папки.</p>\n";
  // each card with a link shows its registers in the table (or the problems)
  s += "<ul class=\"summary\">\n";
  s += fmt::format("<li><a href=\"#table\"><b>{}</b>ККТ</a></li>\n", report.rows.size());
  s += fmt::format("<li><span><b>{}</b>рабочих станций</span></li>\n", report.workstations);
  s += fmt::format("<li class=\"critical\"><a href=\"#table-critical\"><b>{}</b>критично</a></li>\n", critical);
  s += fmt::format("<li class=\"warning\"><a href=\"#table-warning\"><b>{}</b>внимание</a></li>\n", warning);
  s += fmt::format("<li><a href=\"#table-several\"><b>{}</b>на нескольких рабочих станциях</a></li>\n", several);
  s += fmt::format("<li><a href=\"#problems\"><b>{}</b>проблем с файлами</a></li>\n", report.problems.size());
  s += "</ul>\n";
  s += fmt::format(
      "<p class=\"jump\">Перейти: <a href=\"#table-critical\">критичные ККТ ({})</a> · "
      "<a href=\"#table-warning\">требуют внимания ({})</a> · "
      "<a href=\"#several\">ККТ на нескольких рабочих станциях ({})</a> · "
      "<a href=\"#problems\">проблемы с файлами ({})</a>{}</p>\n",
      critical, warning, several, report.problems.size(), HistoryJumpLink(report.history));
  s += "<h2>Сроки</h2>\n<div class=\"charts\">\n" + FnChart(report) + SubscriptionChart(report) + "</div>\n";
  s += "<h2 id=\"table\">ККТ</h2>\n";
  out.Append(s);
  WriteTable(report, out);
  WriteHistory(report, out);
  WriteProblems(report, out);
  WriteSeveralHosts(report, out);
  out.Append("<script>" + std::string(PageScript()) + "</script>\n</body>\n</html>\n");
}

}  // namespace report
