// What the outputs for monitoring systems (prometheus.h, zabbix.h) say of a register
// beside its countdowns: its state as a number, whether a date it is counted from is
// unknown, and record texts made fit for a machine that reads them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "report/report.h"

namespace report {

// 0 ok, 1 warning, 2 critical: the exit statuses of --check for the same states.
int StatusCode(Status status);

// True when the report cannot tell a date that the register's state is counted from:
// the end of the FN or the time of its latest data (missing, unreadable, before 2017 or
// in the future: Assessment's flags).
bool DatesUnknown(const Assessment& a);

// A record text for a monitoring system: each byte that is not part of a UTF-8 sequence
// as U+FFFD, control characters (U+0000 to U+001F, U+007F to U+009F) as blanks, and at
// most `max` code points (cut at a code point, never inside one).
std::string MachineText(std::string_view text, size_t max);

}  // namespace report
