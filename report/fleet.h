// The registers of a fleet: the records of each serial number brought together.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/record.h"

namespace report {

struct Register {
  // One record per "hostname" value (the text; "" when the key is missing or holds no
  // text): that host's latest, the latest data first.
  std::vector<Record> hosts;
  size_t current_host = 0;   // which of them has the latest "current_time"

  // The register's state: its record with the latest "current_time" (the latest of its
  // host's records too).
  // REQUIRES: hosts is not empty.
  const Record& current() const { return hosts[current_host]; }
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
  std::deque<Register> Take();

 private:
  std::unordered_map<std::string, size_t> index_;  // serial number -> registers_
  std::deque<Register> registers_;                 // never moved as it grows
};

}  // namespace report
