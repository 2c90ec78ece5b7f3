// registers.json, for other programs:
//   {"today": "YYYY-MM-DD",
//    "registers": [{"serialNumber", "hostname", "path", "record": {the current record},
//                   "fn_end": "YYYY-MM-DD" or null, "fn_days_left": integer or null,
//                   "subscription_end", "subscription_days_left", "data_age_days",
//                   "status": "critical" | "warning" | "ok", "reasons": [texts],
//                   "hosts": [{"hostname", "current_time", "path"}]}, ...],
//    "problems": [{"path", "reason"}, ...]}
// written by the project's JSON writer's rules (four-space indentation; <, >, & and
// U+2028/9 escaped), each "record" on one line; registers in the report's order.
#pragma once

#include "report/output.h"
#include "report/report.h"

namespace report {

void WriteJson(const Report& report, Sink& out);

}  // namespace report
