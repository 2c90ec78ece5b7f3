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
  std::optional<Day> fn_end;                      // the date part of "dateTime_end"
  std::optional<int64_t> fn_days_left;            // fn_end - today
  std::optional<Day> subscription_end;            // SubscriptionEnd("licenses")
  std::optional<int64_t> subscription_days_left;  // subscription_end - today
  std::optional<int64_t> data_age_days;           // today - the date part of "current_time"
  Status status = Status::kOk;
  std::vector<std::string> reasons;               // every rule that applies, in Russian
};

// Critical when the FN or the subscription has crit_days or fewer days left (ended
// included); otherwise warning when either has warn_days or fewer, the data is older
// than stale_days, or the register is seen on several workstations; otherwise ok.
Assessment Assess(const Register& reg, Day today, const Limits& limits);

}  // namespace report
