// Calendar days as the report counts them: dates read from the texts of a record, and
// the end of a subscription term.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace report {

// A calendar day: days since 1970-01-01 (proleptic Gregorian).
using Day = int64_t;

// Exactly "YYYY-MM-DD", a real date of the years 0001 to 9999.
std::optional<Day> ParseDate(std::string_view text);

// A date and time as the collector writes them in a record ("dateTime_end",
// "current_time"): exactly "YYYY-MM-DD HH:MM:SS" (a "T" in place of the blank is read as
// well) or the date alone "YYYY-MM-DD", a real date and a real time of day. Unicode white
// space before and after is no part of it and is passed over. Any other form ("17.12.2026
// 10:00:00", "2026-12-20 25:00:00", "2026-12-20 10:00") gives no value: never a guess.
struct DateTime {
  Day day = 0;
  int seconds = 0;  // of the day; 0 for a date alone
  // Seconds since 1970-01-01 00:00:00, for telling which of two records is newer.
  int64_t moment() const { return day * 86400 + seconds; }
};
std::optional<DateTime> ParseDateTime(std::string_view text);

// The day of a moment (DateTime::moment).
inline Day DayOf(int64_t moment) { return moment >= 0 ? moment / 86400 : (moment - 86399) / 86400; }

// 2017-01-01. Registers with a fiscal storage (FN) reached the whole country in 2017 and
// the collector is younger still: a time of data before this day is a workstation clock
// that was reset, not a date the data came from.
inline constexpr Day kFirstPlausibleDay = 17167;

// "YYYY-MM-DD".
std::string FormatDate(Day day);

// The last day of the term of a subscription text "Подписка до Q квартала YYYY года"
// (Q 1 to 4): 31 March, 30 June, 30 September or 31 December of that year. No value for
// any other text.
std::optional<Day> SubscriptionEnd(std::string_view text);

struct YearMonth {
  int year = 0;
  int month = 0;  // 1..12
};
YearMonth YearMonthOf(Day day);

}  // namespace report
