// One register record as the report keeps it: the whole record written again as JSON
// text, and the few texts the report shows, most of them found in that text. A parsed
// JSON tree per record would cost several kilobytes each; this form costs about the size
// of the file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace report {

// The texts of a record that the report reads, by their keys in the record.
enum Field {
  kModel,         // "modelName"
  kSerial,        // "serialNumber"
  kRnm,           // "RNM"
  kInn,           // "INN"
  kOrganization,  // "organizationName"
  kAddress,       // "address"
  kOfd,           // "ofdName": the fiscal data operator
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

class Record {
 public:
  Record() = default;
  // `json`: see json(); `texts`: the fields' texts in Field order, each a part of `json`
  // where it is written there as it reads, or else held apart.
  Record(std::string path, std::string_view json, const std::array<std::string_view, kFieldCount>& texts);

  // The record as read, as the project's JSON writer writes it (util::json::Marshal) but
  // on one line: without its line breaks and the indentation after them.
  std::string_view json() const { return std::string_view(data_).substr(0, json_size_); }
  // A key that is missing or holds anything but a text reads as the empty text.
  std::string_view text(Field field) const {
    return std::string_view(data_).substr(texts_[field].begin, texts_[field].size);
  }

  std::string path;
  std::optional<int64_t> moment;   // of "current_time" (MomentOf); none: older than any other

 private:
  struct Span {
    uint32_t begin = 0;
    uint32_t size = 0;
  };
  std::string data_;               // the JSON text, then the texts held apart
  uint32_t json_size_ = 0;
  std::array<Span, kFieldCount> texts_{};
};

// A file that looked like a record but could not be used, and why (in Russian).
struct Problem {
  std::string path;
  std::string reason;
};

// Files larger than this are no register record (one is about a kilobyte) and are not
// read whole.
inline constexpr int64_t kMaxRecordSize = 1 << 20;

// A record file's name: one or more ASCII digits and ".json".
bool IsRecordName(std::string_view name);

// The record in the file's text: a JSON object with a non-empty text under
// "serialNumber". Anything else gives a problem.
std::variant<Record, Problem> ParseRecord(std::string path, std::string_view text);

// Where LoadRecord reads and parses a file; a caller keeps it from one call to the next
// to spare allocations.
struct LoadBuffers {
  std::unique_ptr<char[]> file;  // the file's text: room for kMaxRecordSize + 1 bytes, once needed
  std::string json;              // the record on one line, as it is written
  std::string texts;             // the fields' texts that read otherwise than written in `json`
};

// Reads and parses one file; a file that cannot be read or is too large gives a problem.
std::variant<Record, Problem> LoadRecord(const std::string& path, LoadBuffers& buffers);

}  // namespace report
