// What changed about the registers since the last run: each register's state as the
// history keeps it, and the events between that state and this run's report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/history.h"
#include "report/report.h"

namespace report {

// A register's state at a run: the texts the report shows, as the report reads them.
struct RegisterState {
  std::string hostname;
  std::string path;
  std::string model;
  std::string rnm;
  std::string inn;
  std::string organization;
  std::string address;
  std::string ofd;
  std::string fn_serial;
  std::string fn_end;        // "YYYY-MM-DD" where the record's date reads; else its text
  std::string licences;
  std::string ffd;
  std::string firmware;
  std::string current_time;  // the record's text
  Status status = Status::kOk;
  bool stale = false;        // the data is older than the stale limit ("нет свежих данных")

  bool operator==(const RegisterState&) const = default;
};

// A register as the history knows it from the runs before.
struct KnownRegister {
  // at the last run it had a record; null where left unread (`hash` tells that it is as
  // it was): a large fleet's states are not all held at once
  std::shared_ptr<const RegisterState> state;
  uint64_t hash = 0;       // StateHash(*state); 0: not known
  std::string data_time;   // state's current_time, read with the hash: a register whose
                           // digest is as it was may still have newer data
  bool gone = false;       // it had no record at the last run
  Day first_seen = 0;
  Day last_seen = 0;       // the day of the last run that had a record of it
  std::optional<Day> last_change;
};

// The state of a report's row.
RegisterState StateOf(const Row& row, const Limits& limits);
// A 64-bit digest of a state (FNV-1a over its texts, each with its length), never 0,
// leaving out the data time (current_time; its staleness is in): states equal but for
// it have equal digests, and others almost never do. No event comes of the data time
// alone, and it changes at every run of a fleet that reports daily. A row's is its
// state's, made without making the state: most registers are as they were.
uint64_t StateHash(const RegisterState& state);
uint64_t StateHash(const Row& row, const Limits& limits);

// The events of one register from what was known of it (null: never seen) to its state
// now (null: no record now), on `day`, in the order of EventKind.
void RegisterEvents(const std::string& serial, const KnownRegister* before, const RegisterState* now, Day day,
                    std::vector<Event>& out);

// The events of a run: every register of the report against what is known of it, and a
// kGone event for every known register that had a record last time and has none now.
// A register whose known hash is its row's is as it was (but perhaps for its data time);
// any other needs its state.
// Ordered by serial number, then kind.
// `hashes`, where given: StateHash of each row, in the report's order.
std::vector<Event> DetectChanges(const std::unordered_map<std::string, KnownRegister>& known,
                                 const Report& report, const std::vector<uint64_t>* hashes = nullptr);

}  // namespace report
