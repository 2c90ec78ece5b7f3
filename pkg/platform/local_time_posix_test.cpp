#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pkg/platform/local_time.h"
#include "pkg/testing/zone_guard_posix.h"

namespace platform {
namespace {

using test::ZoneGuard;

CivilTime Parse(const std::string& s) {
  CivilTime t;
  EXPECT_EQ(std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second), 6)
      << s;
  return t;
}

std::string Print(const CivilTime& t) {
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

TEST(LocalTime, ZoneDataIsInstalled) {
  ZoneGuard zone("Europe/Moscow");
  // Without the zone files TZ silently means UTC, and every test below would pass
  // vacuously on the kept digits.
  EXPECT_EQ(LocalOffsetAt(SecondsFromCivil({2024, 1, 1, 0, 0, 0})), 3 * 3600);
}

TEST(LocalTime, GapsMoveForwardOtherTimesKeepTheirDigits) {
  struct Case { const char* zone; const char* wall; const char* want; } cases[] = {
      // Moscow, 2005-03-27 02:00 -> 03:00 and back 2005-10-30 03:00 -> 02:00.
      {"Europe/Moscow", "2005-03-27 02:30:00", "2005-03-27 03:30:00"},
      {"Europe/Moscow", "2005-03-27 02:00:00", "2005-03-27 03:00:00"},
      {"Europe/Moscow", "2005-03-27 02:59:59", "2005-03-27 03:59:59"},
      {"Europe/Moscow", "2005-03-27 01:59:59", "2005-03-27 01:59:59"},
      {"Europe/Moscow", "2005-03-27 03:00:00", "2005-03-27 03:00:00"},
      {"Europe/Moscow", "2005-10-30 02:30:00", "2005-10-30 02:30:00"},  // repeated hour
      {"Europe/Moscow", "2005-10-30 02:00:00", "2005-10-30 02:00:00"},
      {"Europe/Moscow", "2005-10-30 02:59:59", "2005-10-30 02:59:59"},
      {"Europe/Moscow", "2011-03-27 02:30:00", "2011-03-27 03:30:00"},  // the last spring gap
      {"Europe/Moscow", "2014-10-26 01:30:00", "2014-10-26 01:30:00"},  // +4 -> +3, repeated
      {"Europe/Moscow", "1899-12-30 12:00:00", "1899-12-30 12:00:00"},
      {"Europe/Moscow", "0100-01-01 00:00:00", "0100-01-01 00:00:00"},
      {"Europe/Moscow", "9999-12-31 23:59:59", "9999-12-31 23:59:59"},
      {"Europe/Moscow", "2024-03-05 14:07:09", "2024-03-05 14:07:09"},
      // West of Greenwich.
      {"America/New_York", "2024-03-10 02:30:00", "2024-03-10 03:30:00"},
      {"America/New_York", "2024-11-03 01:30:00", "2024-11-03 01:30:00"},
      {"America/New_York", "1883-11-18 12:03:58", "1883-11-18 12:03:58"},  // local mean time ends
      {"Asia/Kolkata", "1906-01-01 00:00:00", "1906-01-01 00:08:50"},       // +5:21:10 -> +5:30
      {"Asia/Kolkata", "1905-12-31 23:59:59", "1905-12-31 23:59:59"},
      // A 30-minute gap, and a southern-hemisphere gap at midnight.
      {"Australia/Lord_Howe", "2023-10-01 02:15:00", "2023-10-01 02:45:00"},
      {"Australia/Lord_Howe", "2023-04-02 01:45:00", "2023-04-02 01:45:00"},
      {"America/Sao_Paulo", "2018-11-04 00:30:00", "2018-11-04 01:30:00"},
      {"America/Sao_Paulo", "2019-02-16 23:30:00", "2019-02-16 23:30:00"},
      // A whole day left out: Samoa went from 2011-12-29 to 2011-12-31.
      {"Pacific/Apia", "2011-12-30 12:00:00", "2011-12-31 12:00:00"},
      {"Pacific/Apia", "2011-12-29 23:59:59", "2011-12-29 23:59:59"},
      {"UTC", "2005-03-27 02:30:00", "2005-03-27 02:30:00"},
      {"UTC", "0100-01-01 00:00:00", "0100-01-01 00:00:00"},
      {"UTC", "9999-12-31 23:59:59", "9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(Print(LocalFromWall(Parse(c.wall))), c.want) << c.zone << " " << c.wall;
  }
}

// Every quarter of an hour of a year with one spring gap: readings inside the gap
// move forward by its length, every other reading keeps its digits (the repeated
// readings of the autumn included).
TEST(LocalTime, AYearOfReadings) {
  struct Case { const char* zone; int year; CivilTime gap; int64_t length; } cases[] = {
      {"Europe/Moscow", 2005, {2005, 3, 27, 2, 0, 0}, 3600},
      {"America/New_York", 2024, {2024, 3, 10, 2, 0, 0}, 3600},
      {"Australia/Lord_Howe", 2023, {2023, 10, 1, 2, 0, 0}, 1800},
      {"America/Sao_Paulo", 2018, {2018, 11, 4, 0, 0, 0}, 3600},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    const int64_t start = SecondsFromCivil({c.year, 1, 1, 0, 0, 0});
    const int64_t end = SecondsFromCivil({c.year + 1, 1, 1, 0, 0, 0});
    const int64_t gap_from = SecondsFromCivil(c.gap);
    for (int64_t s = start; s < end; s += 15 * 60) {
      const int64_t want = s >= gap_from && s < gap_from + c.length ? s + c.length : s;
      const CivilTime wall = CivilFromSeconds(s);
      ASSERT_EQ(Print(LocalFromWall(wall)), Print(CivilFromSeconds(want))) << c.zone << " " << Print(wall);
    }
  }
}

// Noon of 15 January and 15 July of every year 100..9999 keeps its
// digits in zones east and west of Greenwich (none of these zones ever changed its
// clocks on those days).
TEST(LocalTime, EveryYearKeepsItsDigits) {
  for (const char* name : {"Europe/Moscow", "America/New_York", "Asia/Kolkata"}) {
    ZoneGuard zone(name);
    for (int y = 100; y <= 9999; ++y) {
      for (CivilTime t : {CivilTime{y, 1, 15, 12, 0, 0}, CivilTime{y, 7, 15, 12, 0, 0}}) {
        ASSERT_EQ(Print(LocalFromWall(t)), Print(t)) << name;
      }
    }
  }
}

}  // namespace
}  // namespace platform
