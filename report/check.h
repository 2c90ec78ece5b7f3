// --check: the report as one line for monitoring systems (Nagios, Icinga, Zabbix and
// others that run plugins), with the plugin exit statuses.
#pragma once

#include <string>

#include "report/report.h"

namespace report {

struct CheckResult {
  int status = 0;    // 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN
  std::string line;  // "OK - ..." and so on, performance data after "|", no line break
};

// UNKNOWN when no record was found or a directory could not be read; otherwise
// CRITICAL when a register is critical, WARNING when one needs attention or a file could
// not be used, OK else. The text names the most urgent registers with their reasons;
// the performance data is
//   registers=N critical=N warning=N fn_expired=N stale=N problems=N
CheckResult Check(const Report& report);

// The line for a check that could not run (a wrong option, files that could not be
// written), with status 3.
CheckResult CheckFailure(std::string_view message);

}  // namespace report
