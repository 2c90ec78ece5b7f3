// Calendar arithmetic over the whole range of years 100..9999 (proleptic Gregorian,
// independent of the range of the platform's time functions), and the local time
// that a wall-clock reading names.
#pragma once

#include <cstdint>
#include <functional>

#include "pkg/platform/clock.h"

namespace platform {

// Days since 1970-01-01 of a proleptic Gregorian date (negative before it).
int64_t DaysFromCivil(int year, int month, int day);
// The date of a day count since 1970-01-01; hour, minute, second and millisecond 0.
CivilTime CivilFromDays(int64_t days);
// Seconds since 1970-01-01 00:00:00 of a date and time read as UTC (milliseconds
// ignored), and back (millisecond 0).
int64_t SecondsFromCivil(const CivilTime& t);
CivilTime CivilFromSeconds(int64_t seconds);

// The local date and time named by the wall-clock reading `wall` (year 100..9999,
// milliseconds ignored), in the workstation's time zone:
//   - a reading that exists exactly once in the zone keeps its digits;
//   - a reading repeated when the clocks go back keeps its digits;
//   - a reading inside a gap, where the clocks go forward, is moved forward by the
//     length of the gap (02:30 in a 02:00 -> 03:00 gap reads 03:30).
// It works for every year 100..9999, whatever range the platform's own time
// functions cover.
CivilTime LocalFromWall(const CivilTime& wall);

// The same in the zone whose offset east of UTC, in seconds, at an instant (seconds
// since 1970-01-01 UTC) `offset_at` gives.
CivilTime LocalFromWallIn(const CivilTime& wall, const std::function<int64_t(int64_t)>& offset_at);

// The local zone's offset from UTC, in seconds east, at the instant `utc_seconds`
// (seconds since 1970-01-01 00:00:00 UTC).
int64_t LocalOffsetAt(int64_t utc_seconds);

}  // namespace platform
