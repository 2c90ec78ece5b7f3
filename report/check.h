// --check: the report as one line for monitoring systems (Nagios, Icinga, Zabbix and
// others that run plugins), with the plugin exit statuses.
#pragma once

#include <string>
#include <string_view>

#include "report/report.h"

namespace report {

struct CheckResult {
  int status = 0;    // 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN
  std::string line;  // "OK - ..." and so on, performance data after "|", no line break
};

// CRITICAL (2) when a register is critical; otherwise UNKNOWN (3) when a directory given
// to the report could not be read (ProblemKind::kRootUnreadable) or no record was found;
// otherwise WARNING (1) when a register needs attention or the report has any problem
// (a file or a directory inside that could not be used as it is); OK (0) else.
//
// The text before "|" holds the counts, the first directory that could not be read (also
// under CRITICAL), the most urgent registers with their reasons: at most five, as
// many as fit, then "и ещё N"; then, where room is left, the registers that vanished
// since the last run (History::vanished; they raise no status). It stays within 1,000 bytes whatever the records hold, is
// valid UTF-8 and has no ";", "|" or control character (parts are set apart by " — ").
// The performance data after it is always whole, each value with its minimum 0 and, where
// a status rule gives one, its threshold in the plugins' range syntax
// ('label'=value;warn;crit;min):
//   registers=N;;;0 critical=N;;0;0 warning=N;0;;0 fn_expired=N;;0;0 stale=N;0;;0
//   fn_end_unknown=N;0;;0 time_unknown=N;0;;0 time_in_future=N;0;;0
//   licences_unrecognised=N;;;0 several_hosts=N;0;;0 same_time_copies=N;0;;0
//   problems=N;0;;0 vanished=N;;;0
CheckResult Check(const Report& report);

// The line for a check that could not run (a wrong option, files that could not be
// written), with status 3; the message made fit for the line as above.
CheckResult CheckFailure(std::string_view message);

}  // namespace report
