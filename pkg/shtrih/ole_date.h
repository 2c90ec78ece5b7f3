// OLE Automation dates (VT_DATE): days since 1899-12-30 00:00:00 as a double, the
// fraction being the time of day. A negative value counts its whole days backwards
// from 1899-12-30 and its fraction forwards as the time of day: -1.25 is 1899-12-29
// 06:00:00. No time zone is involved.
#pragma once

#include <optional>
#include <string>

#include "pkg/platform/clock.h"

namespace shtrih {

// The format's range excludes both ends: it holds the values above kOleDateLow and
// below kOleDateEnd (10000-01-01). The values between kOleDateLow and kOleDateMin
// (0100-01-01 00:00:00) are 0100-01-01 with a time of day: whole days count backwards,
// the fraction forwards.
inline constexpr double kOleDateLow = -657435.0;
inline constexpr double kOleDateMin = -657434.0;
inline constexpr double kOleDateEnd = 2958466.0;

// The calendar date and the time of day, in whole seconds (millisecond 0), of an OLE
// date. The value is first rounded to the nearest millisecond, so that a value meant
// as an exact second (14:07:09 is held as 50828.9999... seconds into the day) gives that
// second; the remaining milliseconds are then cut, not rounded: 12:00:00.999 is
// 12:00:00, and the date never moves by more than that millisecond rounding.
// A value of the last day that would round up to 10000-01-01 is 9999-12-31 23:59:59.
// Not a date (nullopt): NaN, and a value not above kOleDateLow or not below kOleDateEnd.
std::optional<platform::CivilTime> OleDateToCivil(double value);

// "2024-03-05"
std::string FormatDate(const platform::CivilTime& t);
// "2024-03-05 14:07:09"
std::string FormatDateTime(const platform::CivilTime& t);

}  // namespace shtrih
