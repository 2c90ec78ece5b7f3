// events.csv: the history's events of the report's period (History::events) for
// spreadsheets, as registers.csv is written.
#pragma once

#include "report/output.h"
#include "report/report.h"

namespace report {

// UTF-8 with a byte-order mark, ";" between cells, CRLF after each row; a header row,
// then one row per event in History::events' order (newest first): the day, the serial
// number, the workstation, the event in Russian, its name (EventKindName), the value
// before and after. Only the header when the run keeps no history.
void WriteEventsCsv(const Report& report, Sink& out);

}  // namespace report
