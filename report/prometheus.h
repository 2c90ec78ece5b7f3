// registers.prom: the report in the text exposition format of Prometheus (0.0.4), the
// form that the textfile collectors of node_exporter and windows_exporter read from a
// directory (every *.prom file in it). Written through a temporary file, renamed over
// the old one once complete (OutputFile), so a collector reads a whole file.
//
// Fleet-wide gauges:
//   fiskarium_registers                                  registers in the report
//   fiskarium_registers_by_status{status}                "critical", "warning", "ok"
//   fiskarium_problem_files                              files and directories that could not be used
// One series per register, labelled serial, workstation, model:
//   fiskarium_fn_remaining_seconds                       FN days left × 86400 (negative once ended)
//   fiskarium_subscription_remaining_seconds             subscription days left × 86400
//   fiskarium_data_age_seconds                           data age in days × 86400
//   fiskarium_status                                     0 ok, 1 warning, 2 critical
//   fiskarium_workstations                               workstations the register was seen on
//   fiskarium_dates_unknown                              1 when DatesUnknown, else 0
//   fiskarium_register_info{..., organization}           always 1
// Days go out in seconds, the base unit that Prometheus's own checks ask for; a countdown
// that the report could not make (no date) has no series. Label values are record texts
// made fit (MachineText; at most 64 code points, 128 for the organisation) and escaped
// (\\, \", \n); a register whose serial label repeats an earlier one (texts that differ
// only in bytes that are not UTF-8, or beyond the cut) gets no series of its own, so
// that no series appears twice. Help texts are in Russian.
#pragma once

#include <string>
#include <string_view>

#include "report/output.h"
#include "report/report.h"

namespace report {

// The text as a label value between double quotes: MachineText(text, max) with \, "
// and line feeds escaped (the line feeds are already blanks there; the rule stays).
std::string PrometheusLabelValue(std::string_view text, size_t max);

void WritePrometheus(const Report& report, Sink& out);

}  // namespace report
