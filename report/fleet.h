// The registers of a fleet: the records of each serial number brought together.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/record.h"

namespace report {

// One "hostname" value seen in a register's records, with its latest record.
struct Host {
  std::string hostname;      // the text ("" when the key is missing or holds no text)
  std::string current_time;  // of its latest record, as written there
  std::string path;          // of its latest record
  std::optional<int64_t> moment;
};

struct Register {
  Record current;            // the record with the latest "current_time"
  std::vector<Host> hosts;   // one per "hostname" value, the latest data first
};

// True when `a` is strictly newer than `b`; a record without a time is older than any
// record with one.
bool Newer(const std::optional<int64_t>& a, const std::optional<int64_t>& b);

// Brings records together by their serial number. Records are added in a fixed order
// (the order of the walk); of records with the same time the first added stays current,
// so the result depends only on the files. Not safe for concurrent use.
class FleetBuilder {
 public:
  void Add(Record record);
  // The registers in the order their serial numbers were first seen; the builder is left
  // empty.
  std::vector<Register> Take();

 private:
  std::unordered_map<std::string, size_t> index_;  // serial number -> registers_
  std::vector<Register> registers_;
};

}  // namespace report
