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

// The date at the start of a date-time text: "YYYY-MM-DD" alone or followed by a blank
// or "T" and anything (the record's "dateTime_end", "current_time").
std::optional<Day> DatePart(std::string_view text);

// A point in time for telling which of two records is newer, in seconds: the date part
// and, when the text is exactly "YYYY-MM-DD HH:MM:SS", its time of day (otherwise
// midnight). No value when the text has no date part.
std::optional<int64_t> MomentOf(std::string_view text);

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
