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
#include <vector>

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

  // The record as read, written in the one-line layout of the project's JSON writer
  // (util::json::Layout::kOneLine: Marshal's text without its line breaks and the
  // indentation after them). Empty when the record is not fit to be copied (ParseRecord
  // says why).
  std::string_view json() const { return std::string_view(data_).substr(0, json_size_); }
  // A key that is missing or holds anything but a text reads as the empty text.
  std::string_view text(Field field) const {
    return std::string_view(data_).substr(texts_[field].begin, texts_[field].size);
  }

  std::string path;
  std::optional<int64_t> moment;   // of "current_time" (ParseDateTime); none: missing or
                                   // not in the collector's form

 private:
  struct Span {
    uint32_t begin = 0;
    uint32_t size = 0;
  };
  std::string data_;               // the JSON text, then the texts held apart
  uint32_t json_size_ = 0;
  std::array<Span, kFieldCount> texts_{};
};

// What went wrong with a file or a directory. The first kinds cost the file its record;
// a record with one of the last three still counts as a register.
enum class ProblemKind {
  kRootUnreadable,       // a directory given to the report is missing, no directory, or cannot be listed
  kDirectoryUnreadable,  // a directory inside cannot be listed
  kUnreadable,           // a file that cannot be opened or read
  kTooLarge,             // larger than kMaxRecordSize
  kEmpty,                // an empty file
  kNotJson,              // no JSON text
  kNotObject,            // JSON, but no object
  kNoSerialNumber,       // an object without a non-empty text under "serialNumber"
  kNotUtf8,              // the record counts; bytes that are not UTF-8 read as U+FFFD
  kTooDeep,              // the record counts; nested deeper than kMaxCopyDepth, not copied
  kNotCopyable,          // the record counts; a number JSON cannot hold (1e400), not copied
};
// The kind's name in registers.json: "root_unreadable", "directory_unreadable", ...
std::string_view ProblemKindName(ProblemKind kind);
// Whether a file with this problem still gives a register.
bool RecordCounts(ProblemKind kind);

// A file or directory that could not be used as it is, and why (in Russian).
struct Problem {
  ProblemKind kind = ProblemKind::kUnreadable;
  std::string path;
  std::string reason;
};

// Records nested deeper than this (the record's own object is level 1) are not copied
// into registers.json: programs that read JSON stop at some depth of their own (jq 1.6 at
// 256 levels, Python's json module at about 1000), and a register record has 2.
inline constexpr int kMaxCopyDepth = 64;

// Files larger than this are no register record (one is about a kilobyte) and are not
// read whole.
inline constexpr int64_t kMaxRecordSize = 1 << 20;

// A record file's name: one or more ASCII digits and ".json".
bool IsRecordName(std::string_view name);

// What a file gave: a record, or none; and the problems met, in either case.
struct Loaded {
  std::optional<Record> record;
  std::vector<Problem> problems;
};

// The record in the file's text: a JSON object with a non-empty text under
// "serialNumber". Anything else gives no record and one problem saying why. A record
// still counts, with a problem each, when its text is not all UTF-8 (the invalid bytes
// read as U+FFFD, as everywhere in the program), when it is nested deeper than
// kMaxCopyDepth, or when it holds a number that JSON cannot hold; in the last two cases
// it is not copied (Record::json() is empty).
Loaded ParseRecord(std::string path, std::string_view text);

// Where LoadRecord reads and parses a file; a caller keeps it from one call to the next
// to spare allocations.
struct LoadBuffers {
  std::unique_ptr<char[]> file;  // the file's text: room for kMaxRecordSize + 1 bytes, once needed
  std::string json;              // the record on one line, as it is written
  std::string texts;             // the fields' texts that read otherwise than written in `json`
};

// Reads and parses one file as ParseRecord does; a file that cannot be read or is too
// large gives no record and a problem.
Loaded LoadRecord(const std::string& path, LoadBuffers& buffers);

}  // namespace report
