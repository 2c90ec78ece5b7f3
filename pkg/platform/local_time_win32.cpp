#include "pkg/platform/local_time_win32.h"

#include <algorithm>

#include "pkg/platform/local_time.h"

namespace platform {
namespace win {
namespace {

int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t m = a % b;
  return m < 0 ? m + b : m;
}

int DaysInMonth(int year, int month) {
  return static_cast<int>(DaysFromCivil(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1) -
                          DaysFromCivil(year, month, 1));
}

}  // namespace

int64_t TransitionInYear(const SYSTEMTIME& rule, int year) {
  int64_t day;
  const int month = std::clamp<int>(rule.wMonth, 1, 12);
  if (rule.wYear != 0) {
    day = DaysFromCivil(year, month, std::clamp<int>(rule.wDay, 1, DaysInMonth(year, month)));
  } else {
    const int64_t first = DaysFromCivil(year, month, 1);
    const int64_t first_weekday = FloorMod(first + 4, 7);  // 1970-01-01 was a Thursday (4)
    day = first + FloorMod(static_cast<int64_t>(rule.wDayOfWeek) - first_weekday, 7);
    day += 7 * (std::clamp<int>(rule.wDay, 1, 5) - 1);
    const int64_t next_month = first + DaysInMonth(year, month);
    while (day >= next_month) day -= 7;  // week 5: the last one of the month
  }
  // 23:59:59.999 stands for the end of the day: milliseconds round up to a second.
  const int64_t ms = int64_t{rule.wHour} * 3600000 + int64_t{rule.wMinute} * 60000 + int64_t{rule.wSecond} * 1000 +
                     rule.wMilliseconds;
  return day * 86400 + (ms + 999) / 1000;
}

int64_t OffsetAt(int64_t utc_seconds, const YearRules& rules) {
  TIME_ZONE_INFORMATION tzi{};
  int year = CivilFromSeconds(utc_seconds).year;
  auto load = [&](int y) { return rules(std::clamp(y, 1601, 30827), &tzi); };
  if (!load(year)) return 0;
  int64_t standard = -60 * (int64_t{tzi.Bias} + tzi.StandardBias);
  // The rules belong to the zone's own year, which may differ from UTC's at New Year.
  if (const int local_year = CivilFromSeconds(utc_seconds + standard).year; local_year != year) {
    year = local_year;
    if (!load(year)) return 0;
    standard = -60 * (int64_t{tzi.Bias} + tzi.StandardBias);
  }
  if (tzi.StandardDate.wMonth == 0 || tzi.DaylightDate.wMonth == 0) return standard;
  const int64_t daylight = -60 * (int64_t{tzi.Bias} + tzi.DaylightBias);
  // DaylightDate is given in standard time, StandardDate in daylight time.
  const int64_t start = TransitionInYear(tzi.DaylightDate, year) - standard;
  const int64_t end = TransitionInYear(tzi.StandardDate, year) - daylight;
  const bool in_daylight = start < end ? utc_seconds >= start && utc_seconds < end  // northern
                                       : utc_seconds >= start || utc_seconds < end;  // southern
  return in_daylight ? daylight : standard;
}

}  // namespace win

int64_t LocalOffsetAt(int64_t utc_seconds) {
  return win::OffsetAt(utc_seconds, [](int year, TIME_ZONE_INFORMATION* tzi) {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return false;
    if (zone.DynamicDaylightTimeDisabled) {  // one fixed set of rules for every year
      *tzi = TIME_ZONE_INFORMATION{};
      tzi->Bias = zone.Bias;
      tzi->StandardDate = zone.StandardDate;
      tzi->StandardBias = zone.StandardBias;
      tzi->DaylightDate = zone.DaylightDate;
      tzi->DaylightBias = zone.DaylightBias;
      return true;
    }
    return ::GetTimeZoneInformationForYear(static_cast<USHORT>(year), &zone, tzi) != FALSE;
  });
}

}  // namespace platform
