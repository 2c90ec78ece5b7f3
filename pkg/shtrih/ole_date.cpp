#include "pkg/shtrih/ole_date.h"

#include <cmath>

#include <fmt/format.h>

#include "pkg/platform/local_time.h"

namespace shtrih {
namespace {
constexpr int64_t kMillisecondsPerDay = 86400000;
// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kOleEpochDays = -25569;
// 9999-12-31 counted from 1970-01-01.
constexpr int64_t kLastDay = kOleEpochDays + static_cast<int64_t>(kOleDateEnd) - 1;
}  // namespace

std::optional<platform::CivilTime> OleDateToCivil(double value) {
  if (std::isnan(value) || value <= kOleDateLow || value >= kOleDateEnd) return std::nullopt;
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);
  const int64_t whole_days = static_cast<int64_t>(std::floor(magnitude));
  // The fraction is exact (a double minus its floor); only the scaling rounds.
  int64_t ms = std::llround((magnitude - std::floor(magnitude)) * static_cast<double>(kMillisecondsPerDay));
  int64_t day = kOleEpochDays + (negative ? -whole_days : whole_days);
  if (ms >= kMillisecondsPerDay) {  // the time of day rounded up to the next midnight
    if (day == kLastDay) {
      ms = kMillisecondsPerDay - 1;  // the format ends with 9999-12-31 23:59:59.999...
    } else {
      ++day;  // forwards, for negative values too: the time of day always runs forwards
      ms -= kMillisecondsPerDay;
    }
  }
  platform::CivilTime t = platform::CivilFromDays(day);
  const int64_t seconds = ms / 1000;  // milliseconds cut
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  return t;
}

std::string FormatDate(const platform::CivilTime& t) {
  return fmt::format("{:04d}-{:02d}-{:02d}", t.year, t.month, t.day);
}

std::string FormatDateTime(const platform::CivilTime& t) {
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace shtrih
