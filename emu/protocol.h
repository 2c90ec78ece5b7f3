// The line protocol between the driver emulator (the client) and a simulated register
// (the server: regsim), over a TCP connection or a serial line.
//
// Framing: every message is one JSON object in UTF-8 on one line, ended by "\n". Each
// request carries an "id", a positive whole number the client raises with every request;
// the answer repeats it. A client drops every answer whose id is not the one it waits
// for: on a serial line a late answer to an earlier request may still arrive.
//
// Requests (client to register):
//   {"id": 1, "op": "hello", "password": 47}
//       opens a session; the register answers with code 0 only for its own password
//   {"id": 2, "op": "call", "method": "ReadTable", "inputs": {"TableNumber": V, ...}}
//       one method of the driver object; "inputs" holds the method inputs that were put
//       (RegistrationNumber, TableNumber, RowNumber, FieldNumber), never the password or
//       the link's parameters
// Answers (register to client):
//   {"id": 1, "code": 0, "description": "...", "unknown": ["GetDeviceMetrics"], "read_faults": ["Date"]}
//       a session: "unknown" names the members the register's driver does not have (their
//       lookup by name fails), "read_faults" the properties whose every get fails
//   {"id": 2, "code": 0, "description": "...", "outputs": {"ValueOfFieldString": V}}
//       the method's result code, its description and, for code 0, the properties it sets
//   {"id": 2, "fault": "call-fails", "description": "..."}
//       the call itself fails: the driver object's Invoke reports an exception with this
//       description, and the result code stays as it was
// Any other line is not this protocol: the peer is not a register. A silent register
// never answers.
//
// Values V: {"vt": CODE, "value": ...} or {"vt": 8, "utf16": [...]}, see value_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/platform/automation.h"
#include "pkg/util/error.h"

namespace drvemu::protocol {

// Result codes. Negative ones come from the emulator (the link), positive ones from the
// register.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kNoLink = -1;            // the port or connection cannot be opened, or the link broke
inline constexpr int32_t kNoAnswer = -2;          // no answer within the time-out
inline constexpr int32_t kNotARegister = -3;      // the peer answered, but not in this protocol
inline constexpr int32_t kPortBusy = -4;          // the serial port is held by another object
inline constexpr int32_t kBadParameters = -5;     // connection type, speed code, address or UseIPAddress unusable
inline constexpr int32_t kNotConnected = -6;      // a register method without a connection
inline constexpr int32_t kWrongPassword = 10;     // register: the password is not its own
inline constexpr int32_t kNoSuchField = 11;       // register: ReadTable of a field it does not have
inline constexpr int32_t kNoSession = 12;         // register: a call before a successful hello
inline constexpr int32_t kBadRequest = 13;        // register: a request it cannot read

// Russian descriptions that go with the codes above ("" for other codes).
std::string_view Describe(int32_t code);

using Properties = std::vector<std::pair<std::string, platform::com::Variant>>;

struct Request {
  enum class Op { kHello, kCall };
  int64_t id = 0;
  Op op = Op::kHello;
  int32_t password = 0;  // hello
  std::string method;    // call
  Properties inputs;     // call
};

struct Answer {
  int64_t id = 0;
  bool call_fails = false;  // "fault": "call-fails"
  int32_t code = kOk;
  std::string description;
  Properties outputs;
  std::vector<std::string> unknown;      // hello
  std::vector<std::string> read_faults;  // hello
};

// One line each, "\n" included.
std::string Encode(const Request& request);
std::string Encode(const Answer& answer);

// A line without its "\n" (a "\r" before it is dropped). An error means the line is not
// this protocol.
util::Result<Request> DecodeRequest(std::string_view line);
util::Result<Answer> DecodeAnswer(std::string_view line);

}  // namespace drvemu::protocol
