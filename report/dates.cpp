/*
 * Converts the date texts of records to day numbers and back. The parsers accept only the exact
 * forms they know and answer anything else with an empty optional, so callers can tell an unknown
 * date from a real one. Digits and DaysInMonth do the checking, and the platform functions do the
 * calendar arithmetic.
 */
#include "report/dates.h"

#include <fmt/format.h>

#include <algorithm>

#include "pkg/platform/local_time.h"
#include "pkg/util/text.h"

namespace report {
namespace {

// A run of exactly `n` ASCII digits at text[pos].
std::optional<int> Digits(std::string_view text, size_t pos, size_t n) {
  // Text that is too short fails here, so callers may ask for a position without checking the
  // length.
  if (pos + n > text.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// The month must be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is not.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<Day> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  // The month's range is settled here, before DaysInMonth uses it on the next line.
  if (!year || !month || !day || *year < 1 || *month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || *day > DaysInMonth(*year, *month)) return std::nullopt;
  return platform::DaysFromCivil(*year, *month, *day);
}

std::optional<DateTime> ParseDateTime(std::string_view text) {
  // without the Unicode white space around it
  size_t begin = text.size(), end = 0;
  // Notes the start of the first character that is not a space and the end of the last one; spaces
  // between them stay.
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const auto c = util::DecodeUtf8(text, pos);
    // A byte that does not decode counts as text, so it makes the date fail instead of being
    // dropped.
    if (c && util::IsUnicodeSpace(*c)) continue;
    begin = std::min(begin, start);
    end = pos;
  }
  // True when the text is all spaces. An empty text passes with both at 0 and fails the length
  // check below.
  if (begin > end) return std::nullopt;
  text = text.substr(begin, end - begin);
  if (text.size() != 10 && text.size() != 19) return std::nullopt;
  const auto day = ParseDate(text.substr(0, 10));
  if (!day) return std::nullopt;
  // A date alone stands for its midnight.
  if (text.size() == 10) return DateTime{*day, 0};
  if ((text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') return std::nullopt;
  const auto h = Digits(text, 11, 2), m = Digits(text, 14, 2), s = Digits(text, 17, 2);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  // Seconds since midnight: 08:00:00 gives 28800.
  return DateTime{*day, *h * 3600 + *m * 60 + *s};
}

// Gives back the text ParseDate took, for any date it accepts.
std::string FormatDate(Day day) {
  const platform::CivilTime t = platform::CivilFromDays(day);
  return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

std::optional<Day> SubscriptionEnd(std::string_view text) {
  // the form the register access writes: "Подписка до %s квартала %d года"
  constexpr std::string_view kHead = "Подписка до ", kMiddle = " квартала ", kTail = " года";
  // Lengths are in bytes, with one digit for the quarter and four for the year. Once the total
  // fits, the cuts below stay inside the text.
  if (text.size() != kHead.size() + 1 + kMiddle.size() + 4 + kTail.size()) return std::nullopt;
  if (text.substr(0, kHead.size()) != kHead) return std::nullopt;
  text.remove_prefix(kHead.size());
  const auto quarter = Digits(text, 0, 1);
  if (!quarter || *quarter < 1 || *quarter > 4 || text.substr(1, kMiddle.size()) != kMiddle) return std::nullopt;
  text.remove_prefix(1 + kMiddle.size());
  const auto year = Digits(text, 0, 4);
  if (!year || *year < 1 || text.substr(4) != kTail) return std::nullopt;
  // The quarter's last month: quarter 2 of 2025 gives month 6, so the subscription ends on
  // 2025-06-30.
  const int month = *quarter * 3;
  return platform::DaysFromCivil(*year, month, DaysInMonth(*year, month));
}

YearMonth YearMonthOf(Day day) {
  const platform::CivilTime t = platform::CivilFromDays(day);
  return {t.year, t.month};
}

}  // namespace report
