#include "pkg/shtrih/ole_date.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace shtrih {
namespace {

struct Ymd {
  int y, m, d;
};

// A plain calendar, independent of the code under test: the day after a date.
Ymd NextDay(Ymd t) {
  const bool leap = (t.y % 4 == 0 && t.y % 100 != 0) || t.y % 400 == 0;
  const int lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (++t.d > lengths[t.m - 1]) {
    t.d = 1;
    if (++t.m > 12) {
      t.m = 1;
      ++t.y;
    }
  }
  return t;
}

std::string Civil(double v) {
  auto t = OleDateToCivil(v);
  return t ? FormatDateTime(*t) : "not a date";
}

// Every whole day of the range follows the one before it, from 0100-01-01 to
// 9999-12-31, and the well-known anchors land where they should.
TEST(OleDate, EveryDayOfTheRange) {
  Ymd want{100, 1, 1};
  for (int64_t d = -657434; d < 2958466; ++d) {
    // Negative whole days count backwards: -n is n days before 1899-12-30, i.e. the
    // same calendar walk as for positive values.
    auto t = OleDateToCivil(static_cast<double>(d));
    ASSERT_TRUE(t.has_value()) << d;
    ASSERT_TRUE(t->year == want.y && t->month == want.m && t->day == want.d && t->hour == 0 && t->minute == 0 &&
                t->second == 0)
        << d << " gave " << FormatDateTime(*t);
    if (d + 1 < 2958466) want = NextDay(want);
  }
  EXPECT_TRUE(want.y == 9999 && want.m == 12 && want.d == 31);

  struct Case { double v; const char* want; } anchors[] = {
      {0, "1899-12-30 00:00:00"},     {1, "1899-12-31 00:00:00"},     {2, "1900-01-01 00:00:00"},
      {60, "1900-02-28 00:00:00"},    {61, "1900-03-01 00:00:00"},    {25569, "1970-01-01 00:00:00"},
      {36526, "2000-01-01 00:00:00"}, {36585, "2000-02-29 00:00:00"},
  };
  for (const auto& c : anchors) EXPECT_EQ(Civil(c.v), c.want) << c.v;
}

TEST(OleDate, RangeLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { double v; const char* want; } cases[] = {
      {kOleDateMin, "0100-01-01 00:00:00"},
      // below it, down to the excluded low end: 0100-01-01 with a time of day
      {std::nextafter(kOleDateMin, -inf), "0100-01-01 00:00:00"},
      {kOleDateMin - 0.5, "0100-01-01 12:00:00"},
      {kOleDateMin - 0.75, "0100-01-01 18:00:00"},
      {kOleDateMin - 86399.0 / 86400, "0100-01-01 23:59:59"},
      {std::nextafter(kOleDateLow, 0.0), "0100-01-02 00:00:00"},  // rounds up to the next midnight
      {kOleDateLow, "not a date"},
      {std::nextafter(kOleDateLow, -inf), "not a date"},
      {kOleDateLow - 0.5, "not a date"},
      {-657433.5, "0100-01-02 12:00:00"},
      {2958465.0, "9999-12-31 00:00:00"},
      {2958465.0 + 86399.0 / 86400, "9999-12-31 23:59:59"},
      {2958465.0 + 86399.999 / 86400, "9999-12-31 23:59:59"},
      {2958465.0 + 86399.9996 / 86400, "9999-12-31 23:59:59"},  // would round past the format's end
      {std::nextafter(kOleDateEnd, 0.0), "9999-12-31 23:59:59"},
      {kOleDateEnd, "not a date"},
      {1e300, "not a date"},
      {-1e300, "not a date"},
      {nan, "not a date"},
      {inf, "not a date"},
      {-inf, "not a date"},
  };
  for (const auto& c : cases) EXPECT_EQ(Civil(c.v), c.want) << c.v;
}

// Negative values: whole days backwards, the fraction forwards as the time of day.
TEST(OleDate, NegativeValues) {
  struct Case { double v; const char* want; } cases[] = {
      {-1.25, "1899-12-29 06:00:00"},
      {-0.25, "1899-12-30 06:00:00"},
      {0.25, "1899-12-30 06:00:00"},
      {-0.5, "1899-12-30 12:00:00"},
      {-1.0, "1899-12-29 00:00:00"},
      {-1.75, "1899-12-29 18:00:00"},
      {-2.0, "1899-12-28 00:00:00"},
      {-36522.5, "1800-01-01 12:00:00"},
      {-(1 + 86399.5 / 86400), "1899-12-29 23:59:59"},
      // The time of day of -1.9999999999 rounds to the midnight after 1899-12-29.
      {-1.9999999999, "1899-12-30 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Civil(c.v), c.want) << c.v;
}

// Around midnight: the value is rounded to the millisecond, then the milliseconds
// are cut.
TEST(OleDate, AroundMidnight) {
  const double day = 45356;  // 2024-03-05
  struct Case { double seconds; const char* want; } cases[] = {
      {0, "2024-03-05 00:00:00"},
      {-0.0004, "2024-03-05 00:00:00"},  // rounds up to the midnight itself
      {-0.0006, "2024-03-04 23:59:59"},  // 23:59:59.999, cut
      {-1, "2024-03-04 23:59:59"},
      {-1.0004, "2024-03-04 23:59:59"},
      {86400 - 0.0004, "2024-03-06 00:00:00"},
      {86400 - 0.001, "2024-03-05 23:59:59"},
      {0.0004, "2024-03-05 00:00:00"},
      {0.9994, "2024-03-05 00:00:00"},
      {0.9996, "2024-03-05 00:00:01"},  // 00:00:01.000 after rounding
  };
  for (const auto& c : cases) EXPECT_EQ(Civil(day + c.seconds / 86400), c.want) << c.seconds;
}

// Every second of one day, with the value built the ways drivers build it (the
// seconds over a day, and a sum of hour, minute and second fractions, which lands a
// hair below the exact second), each also a fraction of a millisecond off, and the
// same time of day behind a negative day count.
TEST(OleDate, EverySecondOfADay) {
  const double day = 45356;  // 2024-03-05
  for (int s = 0; s < 86400; ++s) {
    const int h = s / 3600, m = s / 60 % 60, sec = s % 60;
    const double sum = day + h / 24.0 + m / 1440.0 + sec / 86400.0;
    const double values[] = {day + s / 86400.0, sum, day + (s + 0.0004) / 86400.0, day + (s - 0.0004) / 86400.0,
                             day + (s + 0.9) / 86400.0};
    for (double v : values) {
      auto t = OleDateToCivil(v);
      ASSERT_TRUE(t.has_value()) << s;
      ASSERT_TRUE(t->year == 2024 && t->month == 3 && t->day == 5 && t->hour == h && t->minute == m &&
                  t->second == sec)
          << s << " gave " << FormatDateTime(*t) << " for " << v;
    }
    auto n = OleDateToCivil(-(1 + s / 86400.0));
    ASSERT_TRUE(n.has_value());
    ASSERT_TRUE(n->year == 1899 && n->month == 12 && n->day == 29 && n->hour == h && n->minute == m &&
                n->second == sec)
        << s << " gave " << FormatDateTime(*n);
  }
}

TEST(OleDate, PrintedForms) {
  platform::CivilTime t{2024, 3, 5, 14, 7, 9, 0};
  EXPECT_EQ(FormatDate(t), "2024-03-05");
  EXPECT_EQ(FormatDateTime(t), "2024-03-05 14:07:09");
  platform::CivilTime early{100, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(FormatDateTime(early), "0100-01-01 00:00:00");
  EXPECT_EQ(Civil(45356 + (14 * 3600 + 7 * 60 + 9) / 86400.0), "2024-03-05 14:07:09");
}

}  // namespace
}  // namespace shtrih
