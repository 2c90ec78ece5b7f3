// fiskarium-report from its command line to its exit status.
#pragma once

#include <string>
#include <vector>

#include "pkg/util/error.h"
#include "report/report.h"

namespace report {

// Runs the program with these arguments (the program's name left out); its texts go to
// the standard output and error streams. Returns the exit status.
int Run(const std::vector<std::string>& args);

// Writes registers.json, registers.csv, index.html and registers.prom into `dir` (made
// with its parents), each through its temporary file and on a thread of its own; returns
// the first failure in that order.
util::Error WriteReport(const Report& report, const std::string& dir);

}  // namespace report
