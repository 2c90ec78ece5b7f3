// Bench files: the simulated registers regsim serves.
//
//   {"registers": [
//     {"tcp": "127.0.0.20:7778",                 or "serial": {"link": PATH, "bauds": [115200, 4800]}
//      "password": 47,                           the only password the register accepts (default 47)
//      "answers": {METHOD: {PROPERTY: VALUE}},   the properties a method sets when it succeeds
//      "tables": {"18.1.1": VALUE},              fields for ReadTable (table.row.field); a missing one fails it
//      "faults": {METHOD: {"code": N, "description": TEXT} | "call-fails" | "unknown"},
//      "read_faults": [PROPERTY, ...],           properties whose every get fails
//      "latency_ms": 0,                          delay before every answer
//      "behaviour": "register"}                  or "silent" (never answers), "not-a-register"
//   ]}
//
// VALUE as value_json.h reads it. METHOD and PROPERTY are the driver object's names
// (members.h); "answers" take only the properties a register sets. A "faults" entry:
// a result code other than 0 with its description; "call-fails" (the call itself fails,
// the result code stays); "unknown" (the register's driver has no such method: its
// lookup by name fails). "Connect" takes the first two (they answer the session's
// opening), "Disconnect" only "unknown".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "emu/protocol.h"
#include "pkg/platform/automation.h"
#include "pkg/util/error.h"

namespace drvemu::sim {

enum class Behaviour { kRegister, kSilent, kNotARegister };

struct Fault {
  enum class Kind { kCode, kCallFails, kUnknown };
  Kind kind = Kind::kCode;
  int32_t code = 0;
  std::string description;
};

using TableKey = std::tuple<int32_t, int32_t, int32_t>;  // table, row, field

struct Register {
  bool serial = false;
  std::string tcp_host;  // IPv4, dotted
  uint16_t tcp_port = 0;
  std::string serial_link;
  std::vector<int32_t> bauds;
  int32_t password = 47;
  std::map<std::string, protocol::Properties> answers;  // by the member table's method name
  std::map<TableKey, platform::com::Variant> tables;
  std::map<std::string, Fault> faults;  // by method name
  std::vector<std::string> read_faults;
  int32_t latency_ms = 0;
  Behaviour behaviour = Behaviour::kRegister;
};

struct Bench {
  std::vector<Register> registers;
};

// Errors name the place ("registers[1].answers.GetECRStatus: ...").
util::Result<Bench> ParseBench(std::string_view text);
util::Result<Bench> LoadBench(const std::string& path);

}  // namespace drvemu::sim
