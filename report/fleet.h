// The registers of a fleet: the records of each serial number brought together.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/dates.h"
#include "report/record.h"

namespace report {

// How far a record's time of data ("current_time") can be believed, seen from a day.
// Ordered from the least: a record of a lower class is never chosen over one of a higher.
enum class TimeClass {
  kFuture,   // later than the day after that day: a clock that runs ahead
  kUnknown,  // missing, not in the collector's form, or before kFirstPlausibleDay (a reset clock)
  kKnown,    // from kFirstPlausibleDay to the day after that day (a clock a little ahead, or
             // a workstation in a time zone further east, is no fault)
};
TimeClass ClassOf(const std::optional<int64_t>& moment, Day today);

struct Register {
  // One record per workstation, told by its "hostname" text without regard to letter
  // case ("" when the key is missing or holds no text): that workstation's latest record,
  // whose name is the one shown; the latest first.
  std::vector<Record> hosts;
  size_t current_host = 0;   // which of them is the register's state: always the first

  // The paths of the other records of this serial number and the current workstation,
  // in other files (another folder: a copied folder or disk image, a second collector),
  // in ascending byte order.
  std::vector<std::string> other_paths;
  // Some of them are as recent as the current record, so that none can be told to be
  // the register's state: `same_time_paths` holds them with the current record's path,
  // in ascending byte order (empty otherwise).
  bool same_time_copies = false;
  std::vector<std::string> same_time_paths;

  // The register's state: its latest record (Later).
  // REQUIRES: hosts is not empty.
  const Record& current() const { return hosts[current_host]; }
};

// The order of a register's records, from `today`: the higher TimeClass first; within a
// class the later "current_time" (records of kUnknown all alike); then the path in
// ascending byte order, so that the choice never depends on the order in which the files
// were found.
class RecordOrder {
 public:
  explicit RecordOrder(Day today) : today_(today) {}
  // True when `a` comes before `b`.
  bool Later(const Record& a, const Record& b) const;
  // True when neither of two times of data ("current_time", Record::moment) comes before
  // the other: records with them are told apart by their paths only.
  bool SameTime(const std::optional<int64_t>& a, const std::optional<int64_t>& b) const;

 private:
  Day today_;
};

// Brings records together by their serial number, with the workstations' names compared
// without regard to letter case (ASCII and Cyrillic). The result depends only on the
// records, never on the order they are added in. Not safe for concurrent use.
class FleetBuilder {
 public:
  explicit FleetBuilder(Day today) : order_(today) {}
  void Add(Record record);
  // The registers in the order their serial numbers were first seen; the builder is left
  // empty.
  std::deque<Register> Take();

 private:
  // What is kept of a workstation's record that is not its latest.
  struct Other {
    std::string path;
    std::optional<int64_t> moment;
  };
  // The builder's side of a register: per entry of Register::hosts, its folded name and
  // its other records.
  struct Hosts {
    std::vector<std::string> keys;
    std::vector<std::vector<Other>> others;
  };

  RecordOrder order_;
  std::unordered_map<std::string, size_t> index_;  // serial number -> registers_
  std::deque<Register> registers_;                 // never moved as it grows
  std::deque<Hosts> hosts_;                        // beside registers_
};

}  // namespace report
