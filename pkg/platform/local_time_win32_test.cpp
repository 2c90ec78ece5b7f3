#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pkg/platform/local_time.h"
#include "pkg/platform/local_time_win32.h"

namespace platform {
namespace {

std::string Print(const CivilTime& t) {
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// A rule of the relative form: the week-th (5: last) weekday of month, at hour:minute.
SYSTEMTIME Rule(int month, int weekday, int week, int hour, int minute = 0) {
  SYSTEMTIME st{};
  st.wMonth = static_cast<WORD>(month);
  st.wDayOfWeek = static_cast<WORD>(weekday);
  st.wDay = static_cast<WORD>(week);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  return st;
}

TIME_ZONE_INFORMATION Zone(LONG bias, LONG daylight_bias, SYSTEMTIME daylight_from, SYSTEMTIME standard_from) {
  TIME_ZONE_INFORMATION tzi{};
  tzi.Bias = bias;
  tzi.DaylightBias = daylight_bias;
  tzi.DaylightDate = daylight_from;
  tzi.StandardDate = standard_from;
  return tzi;
}

// Zones as the yearly rules describe them.
const TIME_ZONE_INFORMATION kMoscow2005 = Zone(-180, -60, Rule(3, 0, 5, 2), Rule(10, 0, 5, 3));
const TIME_ZONE_INFORMATION kNewYork2024 = Zone(300, -60, Rule(3, 0, 2, 2), Rule(11, 0, 1, 2));
const TIME_ZONE_INFORMATION kSaoPaulo2018 = Zone(180, -60, Rule(11, 0, 1, 0), Rule(2, 0, 3, 0));
const TIME_ZONE_INFORMATION kLordHowe2023 = Zone(-630, -30, Rule(10, 0, 1, 2), Rule(4, 0, 1, 2));

std::function<int64_t(int64_t)> Fixed(const TIME_ZONE_INFORMATION& tzi) {
  return [tzi](int64_t utc) {
    return win::OffsetAt(utc, [&](int, TIME_ZONE_INFORMATION* out) {
      *out = tzi;
      return true;
    });
  };
}

TEST(LocalTimeWin32, TransitionDays) {
  struct Case { SYSTEMTIME rule; int year; CivilTime want; } cases[] = {
      {Rule(3, 0, 5, 2), 2005, {2005, 3, 27, 2, 0, 0}},    // last Sunday of March
      {Rule(10, 0, 5, 3), 2005, {2005, 10, 30, 3, 0, 0}},  // last Sunday of October
      {Rule(3, 0, 5, 2), 2024, {2024, 3, 31, 2, 0, 0}},    // a March with five Sundays
      {Rule(3, 0, 5, 2), 2023, {2023, 3, 26, 2, 0, 0}},    // and one with four
      {Rule(3, 0, 2, 2), 2024, {2024, 3, 10, 2, 0, 0}},    // second Sunday
      {Rule(11, 0, 1, 2), 2024, {2024, 11, 3, 2, 0, 0}},   // first Sunday
      {Rule(2, 6, 5, 23, 59), 2024, {2024, 2, 24, 23, 59, 0}},  // last Saturday of a leap February
      {Rule(1, 1, 1, 0), 1601, {1601, 1, 1, 0, 0, 0}},     // 1601-01-01 was a Monday
      {Rule(3, 0, 5, 2), 100, {100, 3, 28, 2, 0, 0}},      // proleptic calendar of year 100
  };
  for (const auto& c : cases) EXPECT_EQ(Print(CivilFromSeconds(win::TransitionInYear(c.rule, c.year))), Print(c.want));

  SYSTEMTIME fixed{};
  fixed.wYear = 2011;
  fixed.wMonth = 1;
  fixed.wDay = 1;
  EXPECT_EQ(Print(CivilFromSeconds(win::TransitionInYear(fixed, 2011))), "2011-01-01 00:00:00");
  SYSTEMTIME end_of_day = Rule(12, 5, 5, 23, 59);
  end_of_day.wSecond = 59;
  end_of_day.wMilliseconds = 999;
  EXPECT_EQ(Print(CivilFromSeconds(win::TransitionInYear(end_of_day, 2010))), "2011-01-01 00:00:00");
}

// The gap and repeat rules over zones given by their yearly rules: east and west of
// Greenwich, south of the equator, and a half-hour shift.
TEST(LocalTimeWin32, GapsMoveForwardOtherTimesKeepTheirDigits) {
  struct Case { const TIME_ZONE_INFORMATION* zone; CivilTime wall; const char* want; } cases[] = {
      {&kMoscow2005, {2005, 3, 27, 2, 30, 0}, "2005-03-27 03:30:00"},
      {&kMoscow2005, {2005, 3, 27, 2, 0, 0}, "2005-03-27 03:00:00"},
      {&kMoscow2005, {2005, 3, 27, 1, 59, 59}, "2005-03-27 01:59:59"},
      {&kMoscow2005, {2005, 3, 27, 3, 0, 0}, "2005-03-27 03:00:00"},
      {&kMoscow2005, {2005, 10, 30, 2, 30, 0}, "2005-10-30 02:30:00"},
      {&kMoscow2005, {2005, 10, 30, 3, 0, 0}, "2005-10-30 03:00:00"},
      {&kNewYork2024, {2024, 3, 10, 2, 30, 0}, "2024-03-10 03:30:00"},
      {&kNewYork2024, {2024, 11, 3, 1, 30, 0}, "2024-11-03 01:30:00"},
      {&kSaoPaulo2018, {2018, 11, 4, 0, 30, 0}, "2018-11-04 01:30:00"},
      {&kSaoPaulo2018, {2018, 2, 17, 23, 30, 0}, "2018-02-17 23:30:00"},
      {&kSaoPaulo2018, {2018, 1, 15, 12, 0, 0}, "2018-01-15 12:00:00"},
      {&kLordHowe2023, {2023, 10, 1, 2, 15, 0}, "2023-10-01 02:45:00"},
      {&kLordHowe2023, {2023, 4, 2, 1, 45, 0}, "2023-04-02 01:45:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Print(LocalFromWallIn(c.wall, Fixed(*c.zone))), c.want) << Print(c.wall);

  // Offsets: summer and winter, both hemispheres.
  EXPECT_EQ(Fixed(kMoscow2005)(SecondsFromCivil({2005, 7, 1, 0, 0, 0})), 4 * 3600);
  EXPECT_EQ(Fixed(kMoscow2005)(SecondsFromCivil({2005, 1, 1, 0, 0, 0})), 3 * 3600);
  EXPECT_EQ(Fixed(kSaoPaulo2018)(SecondsFromCivil({2018, 1, 15, 0, 0, 0})), -2 * 3600);
  EXPECT_EQ(Fixed(kSaoPaulo2018)(SecondsFromCivil({2018, 7, 15, 0, 0, 0})), -3 * 3600);
}

// Years before 1601 take the rules the functions give for 1601, on their own calendar.
TEST(LocalTimeWin32, EarlyYearsUseTheEarliestRules) {
  int asked = 0;
  auto offset = [&](int64_t utc) {
    return win::OffsetAt(utc, [&](int year, TIME_ZONE_INFORMATION* out) {
      asked = year;
      *out = kMoscow2005;
      return true;
    });
  };
  EXPECT_EQ(Print(LocalFromWallIn({100, 3, 28, 2, 30, 0}, offset)), "0100-03-28 03:30:00");
  EXPECT_EQ(asked, 1601);
  EXPECT_EQ(Print(LocalFromWallIn({100, 1, 1, 0, 0, 0}, offset)), "0100-01-01 00:00:00");
  EXPECT_EQ(Print(LocalFromWallIn({1899, 12, 30, 12, 0, 0}, offset)), "1899-12-30 12:00:00");
  EXPECT_EQ(asked, 1899);
  EXPECT_EQ(Print(LocalFromWallIn({9999, 12, 31, 23, 59, 59}, offset)), "9999-12-31 23:59:59");
}

// The workstation's own zone, through the system's functions: noon in mid-January and
// mid-July keeps its digits in every year 100..9999 (each year near the ends of the
// range and of the functions' range, every seventh year between; each year costs the
// time-zone functions a few registry reads under Wine).
TEST(LocalTimeWin32, SystemZoneKeepsDigitsAcrossTheYears) {
  std::vector<int> years;
  for (int y = 100; y <= 9999; y += 7) years.push_back(y);
  for (int y : {101, 1599, 1600, 1601, 1602, 1899, 1900, 1969, 1970, 1971, 2005, 2038, 3000, 3001, 9998, 9999}) {
    years.push_back(y);
  }
  for (int y : years) {
    for (CivilTime t : {CivilTime{y, 1, 15, 12, 0, 0}, CivilTime{y, 7, 15, 12, 0, 0}}) {
      ASSERT_EQ(Print(LocalFromWall(t)), Print(t));
    }
  }
}

// The system's own rules with daylight saving time. Wine takes the zone from the
// host's TZ; the test program is run once more with TZ=America/New_York, which Wine
// maps to "Eastern Standard Time" with its yearly rules. (TZ=Europe/Moscow maps to a
// zone without daylight saving time, so Wine cannot show a Moscow gap.)
TEST(LocalTimeWin32, SystemZoneGapsMoveForward) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  ASSERT_NE(::GetDynamicTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
  if (std::wstring(zone.TimeZoneKeyName) != L"Eastern Standard Time") {
    GTEST_SKIP() << "needs the zone Eastern Standard Time (TZ=America/New_York)";
  }
  struct Case { CivilTime wall; const char* want; } cases[] = {
      {{2024, 3, 10, 2, 30, 0}, "2024-03-10 03:30:00"},  // second Sunday of March since 2007
      {{2024, 3, 10, 1, 59, 59}, "2024-03-10 01:59:59"},
      {{2024, 11, 3, 1, 30, 0}, "2024-11-03 01:30:00"},  // repeated
      {{2005, 4, 3, 2, 30, 0}, "2005-04-03 03:30:00"},   // first Sunday of April before 2007
      {{2005, 3, 13, 2, 30, 0}, "2005-03-13 02:30:00"},
      {{1899, 12, 30, 12, 0, 0}, "1899-12-30 12:00:00"},
      {{100, 1, 1, 0, 0, 0}, "0100-01-01 00:00:00"},
      {{9999, 12, 31, 23, 59, 59}, "9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(Print(LocalFromWall(c.wall)), c.want) << Print(c.wall);
  EXPECT_EQ(LocalOffsetAt(SecondsFromCivil({2024, 7, 1, 0, 0, 0})), -4 * 3600);
  EXPECT_EQ(LocalOffsetAt(SecondsFromCivil({2024, 1, 1, 0, 0, 0})), -5 * 3600);
}

}  // namespace
}  // namespace platform
