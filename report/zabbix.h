// --zabbix N: the fleet for Zabbix's template (monitoring/zabbix/fiskarium-template.yaml),
// printed for the agent's user parameter fiskarium.registers[N]. Each of the kZabbixParts
// parts is the value of one master item; the template's discovery makes the items of each
// register from it, with no polling of their own. The fleet is split because Zabbix takes
// at most 29,999 items dependent on one master and its agent at most 512 KiB from one
// command; a register's part follows from its key alone, so it never moves between parts.
//
// A part, on one line:
//   {"fleet": {"registers": N, "critical": N, "warning": N, "ok": N, "problems": N},
//    "registers": [{"s": key, "w": workstation, "m": model, "o": organisation,
//                   "fn": FN days left, "sub": subscription days left, "age": data age in days,
//                   "st": 0 ok | 1 warning | 2 critical, "ws": workstations, "unk": 0 | 1}, ...]}
// ordered by key (so that the list changes only when registers come or go, and the
// template's discovery can skip a list it has seen); a countdown the report could not
// make is left out. When the fleet could not be read (a directory given that is missing
// or cannot be listed, or no record at all: see ReasonNotToWrite in run.h) the program
// prints {"error": "the reason, in Russian"} instead, which the template's master item
// turns into its own error, so that nothing of the registers is taken for gone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "report/report.h"

namespace report {

inline constexpr int kZabbixParts = 8;
// The longest part: below the agent's 512 KiB for one command's output.
inline constexpr size_t kZabbixPartLimit = 500'000;

// The register's key in item keys and discovery ({#SERIAL}): the serial number itself
// when it is 1 to 32 of the characters 0-9, A-Z, a-z, "." and "-" (any real one);
// otherwise "_" and 16 hexadecimal digits of a hash of its bytes, so that no text from a
// record can break an item key, a JSONPath filter or a trigger expression.
std::string ZabbixKey(std::string_view serial);

// The part (1 to kZabbixParts) of a register with this key. Fixed for good: changing
// the rule would move registers between master items and lose their history.
int ZabbixPart(std::string_view key);

// The part's text (no line break). Texts are made fit (MachineText; "{" and "}" in the
// workstation, which is also a discovery macro's value, as "(" and ")"), at most 64
// code points for the workstation and model and 128 for the organisation, fewer where
// that keeps the part within kZabbixPartLimit. Registers whose keys repeat an earlier
// one are left out. REQUIRES: 1 <= part <= kZabbixParts.
std::string ZabbixPartJson(const Report& report, int part);

// {"error": message}.
std::string ZabbixErrorJson(std::string_view message);

}  // namespace report
