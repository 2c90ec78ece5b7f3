/*
 * Pins calendar arithmetic and text reading against dates written out by hand, so a failure shows
 * a readable day instead of a day number. ParseDate is checked first, since the later tests turn
 * days back into text with FormatDate and compare the texts. In the tables a missing expected
 * value means that the text must be refused. The last two tests take date-times to moments and
 * back to days, and subscription texts to quarter ends.
 */
#include "report/dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace report {
namespace {

// value() throws on a text that is no date, so a mistyped date fails the test instead of passing
// as day 0.
Day D(const char* text) { return ParseDate(text).value(); }

// The Gregorian rule shows in the century years: 2000 divides by 400 and has a 29 February (2 days
// to 1 March), 1900 does not (1 day). The longest span is 9999 * 365 + 2424 leap days - 1 =
// 3652058.
TEST(Dates, DaysAcrossMonthQuarterYearAndLeapDayBoundaries) {
  struct Case {
    const char* from;
    const char* to;
    int64_t days;
  } cases[] = {
      {"2025-01-31", "2025-02-01", 1},   {"2025-02-28", "2025-03-01", 1},  {"2024-02-28", "2024-03-01", 2},
      {"2024-02-29", "2025-02-28", 365}, {"2025-03-31", "2025-04-01", 1},  {"2025-12-31", "2026-01-01", 1},
      {"2000-02-28", "2000-03-01", 2},   {"1900-02-28", "1900-03-01", 1},  {"2025-06-10", "2025-06-07", -3},
      {"0001-01-01", "9999-12-31", 3652058},
  };
  for (const auto& c : cases) EXPECT_EQ(D(c.to) - D(c.from), c.days) << c.from << " -> " << c.to;
  EXPECT_EQ(FormatDate(D("2024-02-29")), "2024-02-29");
  EXPECT_EQ(FormatDate(D("0001-01-01")), "0001-01-01");
}

// ParseDate refuses even a blank at the end, which ParseDateTime passes over, and a sign or
// full-width digits, which a lenient number reader might let through.
TEST(Dates, OnlyRealDatesInTheWrittenForm) {
  for (const char* bad : {"", "2025-6-01", "2025-06-1", "2025/06/01", "2025-13-01", "2025-00-10", "2025-02-29",
                          "1900-02-29", "2025-04-31", "0000-01-01", "+025-01-01", "２０２５-01-01", "2025-06-01 "}) {
    EXPECT_EQ(ParseDate(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ParseDate("2024-02-29"), D("2024-02-29"));
}

// The collector's form, blanks around it passed over; every other form reads as no date.
TEST(Dates, DateTimesOnlyInTheCollectorsForm) {
  struct Case {
    const char* text;
    std::optional<const char*> day;
    // Stays 0 for a date alone and for midnight; 10:00:01 is 10 * 3600 + 1 = 36001.
    int seconds = 0;
  } cases[] = {
      {"2026-03-05 00:00:00", "2026-03-05"},
      {"2026-03-05 23:59:59", "2026-03-05", 86399},
      {"2026-03-05T10:00:01", "2026-03-05", 36001},
      {"2026-03-05", "2026-03-05"},
      {" 2026-12-20 10:00:00", "2026-12-20", 36000},
      {"\t2026-12-20 10:00:00\r\n", "2026-12-20", 36000},
      {"\u00A02026-12-20\u3000", "2026-12-20"},
      {"17.12.2026 10:00:00", std::nullopt},
      {"2026-12-20 10:00", std::nullopt},
      {"2026-03-05T10:00", std::nullopt},
      {"2026-12-20 24:00:00", std::nullopt},
      {"2026-12-20 10:60:00", std::nullopt},
      {"2026-12-20 10:00:60", std::nullopt},
      {"2026-12-20  10:00:00", std::nullopt},
      {"2026-12-20 10:00:00.123", std::nullopt},
      {"2026-12-20 10:00:00 +03:00", std::nullopt},
      {"2026-03-0512", std::nullopt},
      {"2026-02-30 10:00:00", std::nullopt},
      {"2026-12-20\u200B", std::nullopt},  // a zero-width space is no white space
      {"2026-12-20\xA0", std::nullopt},     // nor a byte that is not UTF-8
      {"вчера", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto t = ParseDateTime(c.text);
    if (!c.day) {
      EXPECT_EQ(t.has_value(), false) << c.text;
      continue;
    }
    // Ends the test before an empty result is dereferenced below.
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(FormatDate(t->day), *c.day) << c.text;
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
  }
}

TEST(Dates, MomentsOrderRecordsBySecond) {
  auto moment = [](const char* text) { return ParseDateTime(text).value().moment(); };
  EXPECT_EQ(moment("2025-06-01 10:00:01") - moment("2025-06-01 10:00:00"), 1);
  EXPECT_EQ(moment("2025-06-02 00:00:00") - moment("2025-06-01 23:59:59"), 1);
  EXPECT_EQ(moment("2025-06-01"), moment("2025-06-01 00:00:00"));
  // One second before 1970 is moment -1. Plain division would truncate it to day 0; DayOf computes
  // (-1 - 86399) / 86400 = -1, the day it came from.
  for (const char* text : {"1969-12-31 23:59:59", "1970-01-01 00:00:00", "0001-01-01 00:00:01", "2025-06-01 12:00:00"}) {
    const DateTime t = ParseDateTime(text).value();
    EXPECT_EQ(DayOf(t.moment()), t.day) << text;
  }
  EXPECT_EQ(FormatDate(kFirstPlausibleDay), "2017-01-01");
}

// The whole text has to match: letter case, blanks at either end, the closing word and a
// four-digit year all count.
TEST(Dates, SubscriptionEndsOnTheLastDayOfItsQuarter) {
  struct Case {
    const char* text;
    std::optional<const char*> end;
  } cases[] = {
      {"Подписка до 1 квартала 2024 года", "2024-03-31"},
      {"Подписка до 2 квартала 2025 года", "2025-06-30"},
      {"Подписка до 3 квартала 2020 года", "2020-09-30"},
      {"Подписка до 4 квартала 2027 года", "2027-12-31"},
      {"Подписка до 5 квартала 2027 года", std::nullopt},
      {"Подписка до 0 квартала 2027 года", std::nullopt},
      {"Подписка до 1 квартала 27 года", std::nullopt},
      {"подписка до 1 квартала 2027 года", std::nullopt},
      {"Подписка до 1 квартала 2027 года ", std::nullopt},
      {" Подписка до 1 квартала 2027 года", std::nullopt},
      {"Подписка до 1 квартала 2027 г.", std::nullopt},
      {"FFFF0100", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto end = SubscriptionEnd(c.text);
    if (c.end) {
      ASSERT_TRUE(end) << c.text;
      EXPECT_EQ(FormatDate(*end), *c.end) << c.text;
    } else {
      EXPECT_EQ(end, std::nullopt) << c.text;
    }
  }
}

}  // namespace
}  // namespace report
