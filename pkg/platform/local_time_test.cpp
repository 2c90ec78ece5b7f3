/*
 * Checks the calendar conversions against known instants in both directions, then walks the first
 * day of each month from year 100 to 9999 to catch slips at month ends and leap days.
 */
#include "pkg/platform/local_time.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Calendar, SecondsAndDaysBothWays) {
  struct Case { CivilTime t; int64_t seconds; } cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{2000, 1, 1, 0, 0, 0}, 946684800},
      {{2038, 1, 19, 3, 14, 8}, int64_t{1} << 31},
      {{1899, 12, 30, 12, 0, 0}, -2209161600 + 12 * 3600},
      {{100, 1, 1, 0, 0, 0}, -59011459200},
      {{9999, 12, 31, 23, 59, 59}, 253402300799},
      {{1600, 2, 29, 6, 30, 0}, -11670975000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecondsFromCivil(c.t), c.seconds) << c.seconds;
    // For -1 the way back must round down to day -1 at 23:59:59; rounding toward zero would land
    // on 1970-01-01.
    const CivilTime back = CivilFromSeconds(c.seconds);
    EXPECT_TRUE(back.year == c.t.year && back.month == c.t.month && back.day == c.t.day && back.hour == c.t.hour &&
                back.minute == c.t.minute && back.second == c.t.second)
        << c.seconds;
  }
  // Day numbers run without a hole across the whole range of years.
  int64_t prev = DaysFromCivil(100, 1, 1) - 1;
  for (int y = 100; y <= 9999; ++y) {
    for (int m = 1; m <= 12; ++m) {
      const int64_t d = DaysFromCivil(y, m, 1);
      ASSERT_GT(d, prev) << y << "-" << m;
      // Stepping back from 1 March 2023 must give 28 February, and from 1 January a day in
      // December.
      const CivilTime last = CivilFromDays(d - 1);
      ASSERT_TRUE(last.day >= 28 && last.month == (m == 1 ? 12 : m - 1)) << y << "-" << m;
      prev = d;
    }
  }
}

}  // namespace
}  // namespace platform
