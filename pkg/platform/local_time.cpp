#include "pkg/platform/local_time.h"

#include <algorithm>

namespace platform {
namespace {
constexpr int64_t kSecondsPerDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

// Howard Hinnant's days_from_civil / civil_from_days, over 400-year eras.
int64_t DaysFromCivil(int year, int month, int day) {
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                                             // [0, 399]
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                     // [0, 146096]
  return era * 146097 + doe - 719468;
}

CivilTime CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                   // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11]
  CivilTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  return t;
}

int64_t SecondsFromCivil(const CivilTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 +
         t.second;
}

CivilTime CivilFromSeconds(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t rest = seconds - days * kSecondsPerDay;
  CivilTime t = CivilFromDays(days);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

CivilTime LocalFromWall(const CivilTime& wall) { return LocalFromWallIn(wall, LocalOffsetAt); }

// Rule: t = the reading's seconds as if UTC; off1 = the zone's offset at instant t;
// utc = t - off1; off2 = the offset at instant utc; the answer is the instant utc when
// off2 == off1, else t - off2 when the offset at t - off2 is off2, else (a gap)
// t - min(off1, off2); it is printed in the local zone.
CivilTime LocalFromWallIn(const CivilTime& wall, const std::function<int64_t(int64_t)>& offset_at) {
  const int64_t t = SecondsFromCivil(wall);
  const int64_t off1 = offset_at(t);
  const int64_t utc = t - off1;
  const int64_t off2 = offset_at(utc);
  int64_t answer;
  if (off2 == off1) {
    answer = utc;  // the reading exists at the offset in force at t
  } else if (offset_at(t - off2) == off2) {
    answer = t - off2;  // it exists at the other offset
  } else {
    // It exists at neither: a gap, where the offset grows from the smaller of the two
    // to the larger. Read with the offset before the gap, the instant lies after the
    // gap and prints moved forward by the gap's length. (East of Greenwich off2 is the
    // smaller offset; west of it off1 is, and t - off2 would move the reading back.)
    answer = t - std::min(off1, off2);
  }
  return CivilFromSeconds(answer + offset_at(answer));
}

}  // namespace platform
