#include "report/report.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace report {

size_t Report::Count(Status status) const {
  return static_cast<size_t>(
      std::count_if(rows.begin(), rows.end(), [&](const Row& r) { return r.assessment.status == status; }));
}

Report MakeReport(Scan scan, Day today, const Limits& limits) {
  Report report;
  report.today = today;
  report.limits = limits;
  report.problems = std::move(scan.problems);
  report.records = scan.records;
  report.unreadable_directory = scan.unreadable_directory;
  std::unordered_set<std::string_view> hosts;
  report.rows.reserve(scan.registers.size());
  for (Register& reg : scan.registers) {
    Assessment a = Assess(reg, today, limits);
    report.rows.push_back(Row{std::move(reg), std::move(a)});
  }
  for (const Row& row : report.rows) {
    for (const Host& h : row.reg.hosts) {
      if (!h.hostname.empty()) hosts.insert(h.hostname);
    }
  }
  report.workstations = hosts.size();
  std::sort(report.rows.begin(), report.rows.end(), [](const Row& x, const Row& y) {
    const Assessment &a = x.assessment, &b = y.assessment;
    if (a.status != b.status) return a.status < b.status;
    if (a.fn_days_left.has_value() != b.fn_days_left.has_value()) return a.fn_days_left.has_value();
    if (a.fn_days_left != b.fn_days_left) return *a.fn_days_left < *b.fn_days_left;
    return x.reg.current.texts[kSerial] < y.reg.current.texts[kSerial];
  });
  return report;
}

}  // namespace report
