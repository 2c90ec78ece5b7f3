// One register record as the report keeps it: the few texts it shows, and the whole
// record written again as JSON text. A parsed JSON tree per record would cost several
// kilobytes each; this form costs about the size of the file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pkg/util/json.h"

namespace report {

// The texts of a record that the report reads, by their keys in the record.
enum Field {
  kModel,         // "modelName"
  kSerial,        // "serialNumber"
  kRnm,           // "RNM"
  kInn,           // "INN"
  kOrganization,  // "organizationName"
  kAddress,       // "address"
  kFnSerial,      // "fn_serial"
  kFnEnd,         // "dateTime_end"
  kLicences,      // "licenses"
  kFfd,           // "ffdVersion"
  kFirmware,      // "bootVersion"
  kDriver,        // "installed_driver"
  kCurrentTime,   // "current_time"
  kHostname,      // "hostname"
  kFieldCount
};
std::string_view FieldKey(Field field);

// The texts of the fields in one buffer. A key that is missing or holds anything but a
// text reads as the empty text.
class RecordTexts {
 public:
  RecordTexts() = default;
  explicit RecordTexts(const util::json::Value& object);
  std::string_view operator[](Field field) const;

 private:
  std::string data_;
  std::array<uint32_t, kFieldCount> ends_{};
};

struct Record {
  std::string path;
  RecordTexts texts;
  std::string json;                // the record as read, written by the project's JSON writer
                                   // on one line (OneLineJson)
  std::optional<int64_t> moment;   // of "current_time" (MomentOf); none: older than any other
};

// A file that looked like a record but could not be used, and why (in Russian).
struct Problem {
  std::string path;
  std::string reason;
};

// Files larger than this are no register record (one is about a kilobyte) and are not
// read whole.
inline constexpr int64_t kMaxRecordSize = 1 << 20;

// A JSON text of the project's writer on one line: each line break and the indentation
// after it left out (the writer never puts a line break inside a string).
std::string OneLineJson(std::string_view json);

// A record file's name: one or more ASCII digits and ".json".
bool IsRecordName(std::string_view name);

// The record in the file's text: a JSON object with a non-empty text under
// "serialNumber". Anything else gives a problem.
std::variant<Record, Problem> ParseRecord(std::string path, std::string_view text);

// Reads and parses one file; a file that cannot be read or is too large gives a problem.
std::variant<Record, Problem> LoadRecord(const std::string& path);

}  // namespace report
