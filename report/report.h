// The fleet report: every register with its assessment, in the report's order, and
// the problems met on the way. The outputs (html.h, csv.h, json_report.h, check.h)
// are written from it.
#pragma once

#include <cstddef>
#include <vector>

#include "report/scan.h"
#include "report/status.h"

namespace report {

struct Row {
  Register reg;
  Assessment assessment;
};

struct Report {
  Day today = 0;
  Limits limits;
  std::vector<Row> rows;          // critical first, then warning, then ok; within each by
                                  // FN days left (registers without an FN date last), then
                                  // by serial number
  std::vector<Problem> problems;
  size_t records = 0;             // records read
  size_t workstations = 0;        // distinct non-empty "hostname" texts over all records
  bool unreadable_directory = false;

  size_t Count(Status status) const;
};

Report MakeReport(Scan scan, Day today, const Limits& limits);

}  // namespace report
