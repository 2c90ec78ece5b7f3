// What the fleet's history says, as the report's outputs show it: the changes of the
// registers between runs (events), the counts per status of each run, and per register
// when it was first seen and last changed. The history database (kept by the run) fills
// a History; the outputs only read it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/dates.h"

namespace report {

// What changed about a register between two runs. The names (EventKindName) are stored in
// the history database and written to events.csv: they never change.
enum class EventKind {
  kNew,             // first seen
  kFnReplaced,      // the FN's serial number changed
  kFnEndChanged,    // the FN end date changed without a new FN
  kReregistered,    // the RNM changed
  kOwnerChanged,    // INN or organisation changed
  kAddressChanged,
  kOfdChanged,      // the fiscal data operator changed
  kFirmwareChanged, // the firmware date changed
  kFfdChanged,      // the FFD version changed
  kLicencesChanged, // the subscription changed
  kMoved,           // seen on another workstation
  kStatusChanged,   // ok, warning, critical: either way
  kStale,           // data stopped coming
  kFresh,           // data came again
  kGone,            // no record of it any more
  kBack,            // a record of it again after it was gone
};

// "new", "fn_replaced", "fn_end_changed", "reregistered", "owner_changed",
// "address_changed", "ofd_changed", "firmware_changed", "ffd_changed",
// "licences_changed", "moved", "status_changed", "stale", "fresh", "gone", "back".
std::string_view EventKindName(EventKind kind);
// The kind of a name of EventKindName; nullopt for any other text.
std::optional<EventKind> EventKindFromName(std::string_view name);
// The kind in Russian, for the page and the spreadsheet ("новая ККТ", "замена ФН", ...).
std::string_view EventKindText(EventKind kind);

struct Event {
  Day day = 0;               // the run's day (its --today)
  EventKind kind = EventKind::kNew;
  std::string serial;        // the register's serial number
  std::string hostname;      // the workstation the register was on at that run (the new
                             // one for kMoved; the last known one for kGone)
  std::string old_value;     // "" where there is none (kNew, kBack)
  std::string new_value;     // "" where there is none (kGone)
};

struct RunCounts {
  Day day = 0;
  size_t critical = 0;
  size_t warning = 0;
  size_t ok = 0;
};

struct RegisterHistory {
  Day first_seen = 0;
  std::optional<Day> last_change;  // the day of the register's latest event other than kNew
};

struct History {
  // False when the run keeps no history (--no-history) or could not record this run
  // (`note` says why, in Russian); the outputs then say that there is no history.
  bool kept = false;
  std::string note;
  std::vector<Event> events;     // the events of the last 90 days up to this run's, newest
                                 // first (then by serial number, then kind)
  std::vector<RunCounts> runs;   // the runs of the last 365 days up to this one, oldest first
                                 // (of several runs on one day, the latest)
  std::unordered_map<std::string, RegisterHistory> registers;  // by serial number
  std::vector<Event> vanished;   // this run's kGone events: registers that had a record at
                                 // the last run and have none now
};

}  // namespace report
