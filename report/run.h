// fiskarium-report from its command line to its exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pkg/util/error.h"
#include "report/report.h"

namespace report {

// Runs the program with these arguments (the program's name left out); its texts go to
// the standard output and error streams. Returns the exit status.
int Run(const std::vector<std::string>& args);

// How long writing one output file took, from the start of writing all of them to its
// Finish (they are written at once: the longest is the time of the whole).
struct OutputTime {
  std::string name;
  double seconds = 0;
};

// Writes registers.json, registers.csv, index.html, registers.xlsx, registers.prom and
// events.csv into `dir` (made with its parents): each into a temporary file of its own (OutputFile;
// registers.xlsx by libxlsxwriter, whose own temporary files are gone when it has
// written), all on threads of their own at once; then, only when all are whole on
// disk, renames them over the old files one after the other in that order. A failure
// while writing replaces no file (the temporary files are removed); the first failure in
// that order is returned. `times`, when given, gets each file's time, in that order.
// Called from one thread at a time.
// `history`, where given, is what the outputs that show the history (registers.json,
// index.html, events.csv, the sheet of events of registers.xlsx) wait for before they
// read report.history, which it fills; the rest are written meanwhile. It may be called
// on several threads at once and must give the same answer each time. Its failure
// replaces no file and is returned as it is.
util::Error WriteReport(const Report& report, const std::string& dir, std::vector<OutputTime>* times = nullptr,
                        const std::function<util::Error()>& history = {});

// Whether the scan found what a report needs: no directory given that is missing or
// unreadable, and at least one record. Otherwise the reason, in Russian, for not
// replacing the previous report.
std::string ReasonNotToWrite(const Report& report, const std::vector<std::string>& dirs);

}  // namespace report
