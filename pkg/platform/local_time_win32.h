// Windows only: the zone offset at an instant, computed from the yearly time-zone
// rules that the Win32 time-zone functions give. Include only from *_win32 files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

namespace platform::win {

// Fills `tzi` with the zone's rules for `year` (1601..30827); false when there are none.
using YearRules = std::function<bool(int year, TIME_ZONE_INFORMATION* tzi)>;

// The offset east of UTC, in seconds, at the instant `utc_seconds` (seconds since
// 1970-01-01 UTC), by the rules of the instant's year. Years before 1601 use the
// rules of 1601 (the earliest year the functions give), laid over their own calendar.
int64_t OffsetAt(int64_t utc_seconds, const YearRules& rules);

// The instant (seconds since 1970-01-01, in the zone's clock) at which a rule of the
// form Windows uses for DaylightDate and StandardDate takes effect in `year`: either a
// fixed date (wYear not 0) or the wDay-th (5: last) wDayOfWeek of wMonth, at the
// rule's time of day.
int64_t TransitionInYear(const SYSTEMTIME& rule, int year);

}  // namespace platform::win
