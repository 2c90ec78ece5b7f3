/*
 * Turns a scan into assessed rows in report order, with counts by status and problem kind. Rows
 * point into the report's deque of registers, so sorting moves rows while the registers stay put.
 */
#include "report/report.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "pkg/util/text.h"

namespace report {

size_t Report::Count(Status status) const {
  return static_cast<size_t>(
      std::count_if(rows.begin(), rows.end(), [&](const Row& r) { return r.assessment.status == status; }));
}

size_t Report::CountProblems(ProblemKind kind) const {
  return static_cast<size_t>(
      std::count_if(problems.begin(), problems.end(), [&](const Problem& p) { return p.kind == kind; }));
}

// Growing a deque at its end leaves its elements in place, so earlier rows' pointers stay valid.
// Neither the order nor the totals are updated here.
void Report::Add(Register reg, Assessment assessment) {
  rows.push_back(Row{&registers.emplace_back(std::move(reg)), std::move(assessment)});
}

Report MakeReport(Scan scan, Day today, const Limits& limits) {
  Report report;
  report.today = today;
  report.limits = limits;
  report.problems = std::move(scan.problems);
  report.records = scan.records;
  report.registers = std::move(scan.registers);
  std::unordered_set<std::string> hosts;
  report.rows.reserve(report.registers.size());
  for (const Register& reg : report.registers) {
    report.rows.push_back(Row{&reg, Assess(reg, today, limits)});
    for (const Record& h : reg.hosts) {
      // The set counts a workstation once however many registers name it.
      if (!h.text(kHostname).empty()) hosts.insert(util::FoldCaseCyrillic(h.text(kHostname)));
    }
  }
  report.workstations = hosts.size();
  std::sort(report.rows.begin(), report.rows.end(), [](const Row& x, const Row& y) {
    const Assessment &a = x.assessment, &b = y.assessment;
    if (a.status != b.status) return a.status < b.status;
    // When both lack a date, the next test finds them equal and dereferences neither. Days 40,
    // none and 5 become 5, 40, none.
    if (a.fn_days_left.has_value() != b.fn_days_left.has_value()) return a.fn_days_left.has_value();
    if (a.fn_days_left != b.fn_days_left) return *a.fn_days_left < *b.fn_days_left;
    // Compared as text, so "10" precedes "9".
    return x.reg->current().text(kSerial) < y.reg->current().text(kSerial);
  });
  return report;
}

}  // namespace report
