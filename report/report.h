// The fleet report: every register with its assessment, in the report's order, and
// the problems met on the way. The outputs (html.h, csv.h, json_report.h, check.h)
// are written from it.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "report/history.h"
#include "report/scan.h"
#include "report/status.h"

namespace report {

struct Row {
  const Register* reg;            // one of Report::registers
  Assessment assessment;
};

// Movable, not copyable: the rows point into the registers.
struct Report {
  Report() = default;
  Report(Report&&) = default;
  Report& operator=(Report&&) = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // A row for a register, the register kept by the report; rows keep the order added.
  void Add(Register reg, Assessment assessment);

  Day today = 0;                  // the day that days left and data ages are counted from
  std::string made;               // when the report was made, local time "YYYY-MM-DD HH:MM:SS";
                                  // empty: not said
  Limits limits;
  std::deque<Register> registers;
  std::vector<Row> rows;          // critical first, then warning, then ok; within each by
                                  // FN days left (registers without an FN date last), then
                                  // by serial number
  std::vector<Problem> problems;
  size_t records = 0;             // records read
  size_t workstations = 0;        // distinct non-empty "hostname" texts of the registers'
                                  // workstations, without regard to letter case
  History history;                // filled by the run from the history database; not kept
                                  // unless the run keeps one

  size_t Count(Status status) const;
  // The problems of this kind.
  size_t CountProblems(ProblemKind kind) const;
};

Report MakeReport(Scan scan, Day today, const Limits& limits);

}  // namespace report
