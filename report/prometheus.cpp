/*
 * Turns a finished report into Prometheus gauges and appends them to a sink. Fleet totals go out
 * first, counted over all rows. Then each register's label text is made once and reused: by a
 * table of gauges, written one family at a time, and by a closing info series that adds the
 * organisation. Text gathers in one buffer, which is handed to the sink in pieces so that a large
 * fleet does not build up in memory.
 */
#include "report/prometheus.h"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>
#include <vector>

#include "report/monitoring.h"

namespace report {
namespace {

constexpr size_t kLabelMax = 64;
constexpr size_t kOrganizationMax = 128;
constexpr int64_t kSecondsPerDay = 86400;

void Family(std::string& out, std::string_view name, std::string_view help) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
}

// One register's labels, made once.
struct Labels {
  // Points into report.rows, so the labels must not outlive the report.
  const Row* row;
  std::string text;  // serial="...",workstation="...",model="..."
};

}  // namespace

// The cut comes before the escaping, so it cannot split an escape, and the result may be longer
// than max. Each character is looked at once: an added backslash is not escaped again.
std::string PrometheusLabelValue(std::string_view text, size_t max) {
  const std::string fit = MachineText(text, max);
  std::string out = "\"";
  for (const char c : fit) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

void WritePrometheus(const Report& report, Sink& out) {
  std::string s;
  Family(s, "fiskarium_registers", "ККТ в отчёте.");
  fmt::format_to(std::back_inserter(s), "fiskarium_registers {}\n", report.rows.size());
  Family(s, "fiskarium_registers_by_status",
         "ККТ по состоянию: critical - критично, warning - внимание, ok - в норме.");
  // Each status gets its line even when its count is 0, so a series does not vanish when the last
  // such register recovers.
  for (const Status st : {Status::kCritical, Status::kWarning, Status::kOk}) {
    fmt::format_to(std::back_inserter(s), "fiskarium_registers_by_status{{status=\"{}\"}} {}\n", StatusName(st),
                   report.Count(st));
  }
  Family(s, "fiskarium_problem_files", "Файлы записей и каталоги, которые не удалось прочитать или использовать.");
  fmt::format_to(std::back_inserter(s), "fiskarium_problem_files {}\n", report.problems.size());
  out.Append(s);

  std::vector<Labels> labels;
  labels.reserve(report.rows.size());
  std::unordered_set<std::string> serials;
  for (const Row& row : report.rows) {
    const Record& rec = row.reg->current();
    std::string serial = PrometheusLabelValue(rec.text(kSerial), kLabelMax);
    // Compares the finished label, not the raw serial: two serials that differ only after code
    // point 64 are equal here, and the first row wins. The skipped register still counts in the
    // totals above.
    if (!serials.insert(serial).second) continue;
    labels.push_back({&row, fmt::format("serial={},workstation={},model={}", serial,
                                        PrometheusLabelValue(rec.text(kHostname), kLabelMax),
                                        PrometheusLabelValue(rec.text(kModel), kLabelMax))});
  }

  struct Gauge {
    std::string_view name;
    std::string_view help;
    std::optional<int64_t> (*value)(const Row&);
  };
  // Static, so the lambdas below can use it without a capture; with one they would not convert to
  // the plain function pointer in Gauge. Three days overdue gives -3 × 86400 = -259200.
  static constexpr auto days = [](const std::optional<int64_t>& d) -> std::optional<int64_t> {
    if (!d) return std::nullopt;
    return *d * kSecondsPerDay;
  };
  static const Gauge gauges[] = {
      {"fiskarium_fn_remaining_seconds",
       "Время до конца срока ФН: дней до даты окончания × 86400; отрицательное, если срок истёк.",
       [](const Row& r) { return days(r.assessment.fn_days_left); }},
      {"fiskarium_subscription_remaining_seconds",
       "Время до конца подписки: дней до последнего дня её квартала × 86400; отрицательное, если она истекла.",
       [](const Row& r) { return days(r.assessment.subscription_days_left); }},
      {"fiskarium_data_age_seconds", "Возраст последних данных ККТ: дней от даты current_time × 86400.",
       [](const Row& r) { return days(r.assessment.data_age_days); }},
      {"fiskarium_status", "Состояние ККТ: 0 - в норме, 1 - внимание, 2 - критично.",
       [](const Row& r) -> std::optional<int64_t> { return StatusCode(r.assessment.status); }},
      {"fiskarium_workstations",
       "Число рабочих станций с записями ККТ; больше 1 - ККТ перенесли или скопировали образ диска.",
       [](const Row& r) -> std::optional<int64_t> { return static_cast<int64_t>(r.reg->hosts.size()); }},
      {"fiskarium_dates_unknown", "1, если неизвестна дата окончания срока ФН или время последних данных, иначе 0.",
       [](const Row& r) -> std::optional<int64_t> { return DatesUnknown(r.assessment) ? 1 : 0; }},
  };
  // Gauges outside, registers inside: the format wants all lines of a metric in one group, right
  // after its HELP and TYPE.
  for (const Gauge& g : gauges) {
    s.clear();
    Family(s, g.name, g.help);
    for (const Labels& l : labels) {
      if (const auto v = g.value(*l.row)) fmt::format_to(std::back_inserter(s), "{}{{{}}} {}\n", g.name, l.text, *v);
      // Checked after a whole line, so a piece passes 65536 bytes by less than one line.
      if (s.size() >= (1 << 16)) {
        out.Append(s);
        s.clear();
      }
    }
    out.Append(s);
  }
  s.clear();
  Family(s, "fiskarium_register_info", "ККТ и организация-владелец; значение всегда 1.");
  for (const Labels& l : labels) {
    fmt::format_to(std::back_inserter(s), "fiskarium_register_info{{{},organization={}}} 1\n", l.text,
                   PrometheusLabelValue(l.row->reg->current().text(kOrganization), kOrganizationMax));
    if (s.size() >= (1 << 16)) {
      out.Append(s);
      s.clear();
    }
  }
  out.Append(s);
}

}  // namespace report
