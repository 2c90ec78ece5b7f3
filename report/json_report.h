// registers.json, for other programs:
//   {"today": "YYYY-MM-DD",
//    "registers": [{"serialNumber", "hostname", "path",
//                   "other_paths": [paths of the same register and workstation in other folders],
//                   "record": {the current record} or null (not fit to copy: see problems),
//                   "fn_end": "YYYY-MM-DD" or null, "fn_days_left": integer or null,
//                   "subscription_end", "subscription_days_left", "data_age_days",
//                   "fn_end_unknown", "time_unknown", "time_in_future",
//                   "licences_unrecognised", "same_time_copies": true or false,
//                   "status": "critical" | "warning" | "ok",
//                   "first_seen", "last_change": "YYYY-MM-DD" or null (from the history;
//                   null when the run keeps none, or the register never changed),
//                   "reasons": [texts],
//                   "hosts": [{"hostname", "current_time", "path"}]}, ...],
//    "problems": [{"kind", "path", "reason"}, ...]}
// written by the project's JSON writer's rules (four-space indentation; <, >, & and
// U+2028/9 escaped; valid UTF-8 whatever the paths hold), each "record" on one line;
// registers in the report's order. A record is nested at most kMaxCopyDepth levels, so the
// file is at most kMaxCopyDepth + 3 deep: jq and Python's json module read it.
#pragma once

#include "report/output.h"
#include "report/report.h"

namespace report {

void WriteJson(const Report& report, Sink& out);

}  // namespace report
