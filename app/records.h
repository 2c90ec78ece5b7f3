// The register records directory "date": the search for a donor file of workstation
// data, the removal of stray files, and one merged register record per register.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/json_map.h"
#include "pkg/platform/clock.h"
#include "pkg/shtrih/fiscal_info.h"
#include "pkg/util/error.h"

namespace app {

inline constexpr const char* kRecordsDir = "date";

// Workstation data: merged into every register record of a run. A donor file's
// content, or only "hostname" with the computer's host name.
using WorkstationData = JsonMap;

// The first ideal donor (a JSON file in "date" with "hostname" and without
// "modelName") in name order, or else the first candidate (with both), or none.
std::optional<WorkstationData> findSourceWorkstationData();

// Removes every JSON file in "date" whose name, less ".json", is not all ASCII digits.
void cleanupDateDirectory();

// The record's time text: "YYYY-MM-DD HH:MM:SS".
std::string formatRecordTime(const platform::CivilTime& t);

// The register record's content: the workstation data, overlaid by every non-empty
// value of the register and by "current_time" and "v_time" set to `now` (the record
// time text). The workstation data is not changed.
WorkstationData mergeRecord(const shtrih::FiscalInfo& info, const WorkstationData& workstation, const std::string& now);

// Writes the register record at `path`: the workstation data, overlaid by every
// non-empty value of the register and by this moment's "current_time" and "v_time"
// (one read of `localNow`). The workstation data is not changed.
util::Error saveNewMergedInfo(const shtrih::FiscalInfo& info, const WorkstationData& workstation,
                              const std::string& path,
                              const std::function<platform::CivilTime()>& localNow = platform::LocalNow);

// The record path of a serial number: "date", the path separator, the serial number
// and ".json". Refuses a serial number that would not name one plain file inside
// "date" on every platform: an empty one, one with a path separator, ":" or a control
// character, and the names Windows keeps for devices (CON, NUL, COM1, LPT1, ..., also
// followed by an extension or blanks).
util::Result<std::string> recordPath(std::string_view serialNumber);

// The serial number for a log line: control characters shown as \xNN, so that a
// refused serial number cannot break or forge log lines.
std::string printableSerial(std::string_view serialNumber);

}  // namespace app
