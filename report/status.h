// What a register needs: the countdowns from a given day and the status with its
// reasons (in Russian).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/dates.h"
#include "report/fleet.h"

namespace report {

struct Limits {
  int warn_days = 30;   // FN or subscription ends within this many days: warning
  int crit_days = 7;    // ... within this many days, or has ended: critical
  int stale_days = 7;   // the latest data is older than this many days: warning
};

// Ordered from the most urgent.
enum class Status { kCritical, kWarning, kOk };

// "critical", "warning", "ok".
std::string_view StatusName(Status status);
// "критично", "внимание", "в норме".
std::string_view StatusText(Status status);

struct Assessment {
  std::optional<Day> fn_end;                      // the date of "dateTime_end" (ParseDateTime)
  std::optional<int64_t> fn_days_left;            // fn_end - today
  std::optional<Day> subscription_end;            // SubscriptionEnd("licenses"), blanks around passed over
  std::optional<int64_t> subscription_days_left;  // subscription_end - today
  std::optional<int64_t> data_age_days;           // today - the date of "current_time", never below 0;
                                                  // none unless that time is of TimeClass::kKnown
  bool fn_end_unknown = false;         // "dateTime_end" missing, or not in the collector's form
  bool time_unknown = false;           // "current_time" missing, not in the collector's form, or
                                       // before kFirstPlausibleDay
  bool time_in_future = false;         // the register's only records are dated after the day
                                       // after today (TimeClass::kFuture)
  bool licences_unrecognised = false;  // a "licenses" text in no known form: shown as it is,
                                       // counted, the status left as it is
  Status status = Status::kOk;
  std::vector<std::string> reasons;               // every rule that applies, in Russian
};

// Critical when the FN or the subscription has crit_days or fewer days left (ended
// included); otherwise warning when either has warn_days or fewer, the data is older
// than stale_days, the FN end date or the time of data is unknown, the time of data is
// in the future, the register is seen on several workstations, or it has records as
// recent as its current one in other folders (Register::same_time_copies); otherwise ok.
// A missing "licenses" key (no subscription) says nothing.
Assessment Assess(const Register& reg, Day today, const Limits& limits);

}  // namespace report
