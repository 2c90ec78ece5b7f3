#include <ctime>

#include "pkg/platform/local_time.h"

namespace platform {

// The C library's zone data (TZ, or /etc/localtime), through localtime_r with a
// 64-bit time_t: every year of the range has an answer.
int64_t LocalOffsetAt(int64_t utc_seconds) {
  static_assert(sizeof(time_t) >= 8, "time_t must hold the years 100..9999");
  const time_t t = static_cast<time_t>(utc_seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

}  // namespace platform
