// OLE Automation dates (VT_DATE): days since 1899-12-30 00:00:00 as a double, the
// fraction being the time of day. A negative value counts its whole days backwards
// from 1899-12-30 and its fraction forwards as the time of day: -1.25 is 1899-12-29
// 06:00:00. No time zone is involved.
#pragma once

#include <optional>
#include <string>

#include "pkg/platform/clock.h"

namespace shtrih {

// The first and the first-not-allowed value: 0100-01-01 00:00:00 and 10000-01-01.
inline constexpr double kOleDateMin = -657434.0;
inline constexpr double kOleDateEnd = 2958466.0;

// The calendar date and the time of day, in whole seconds (millisecond 0), of an OLE
// date. The value is first rounded to the nearest millisecond, so that a value meant
// as an exact second (14:07:09 is held as 50828.9999... seconds into the day) gives that
// second; the remaining milliseconds are then cut, not rounded: 12:00:00.999 is
// 12:00:00, and the date never moves by more than that millisecond rounding.
// Not a date (nullopt): NaN, a value below kOleDateMin or not below kOleDateEnd, and a
// value that rounds to 10000-01-01.
std::optional<platform::CivilTime> OleDateToCivil(double value);

// "2024-03-05"
std::string FormatDate(const platform::CivilTime& t);
// "2024-03-05 14:07:09"
std::string FormatDateTime(const platform::CivilTime& t);

}  // namespace shtrih
