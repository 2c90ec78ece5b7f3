/*
 * Reads the realtime clock once per call and splits that reading into local or UTC calendar
 * fields, so the milliseconds belong to the same instant as the seconds.
 */
#include <sys/time.h>

#include <ctime>

#include "pkg/platform/clock.h"

namespace platform {
namespace {
CivilTime FromTm(const std::tm& tm, int ms) {
  // std::tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms};
}
}  // namespace

CivilTime LocalNow() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  ::localtime_r(&ts.tv_sec, &tm);
  return FromTm(tm, static_cast<int>(ts.tv_nsec / 1000000));
}

CivilTime UtcNow() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  ::gmtime_r(&ts.tv_sec, &tm);
  return FromTm(tm, static_cast<int>(ts.tv_nsec / 1000000));
}

}  // namespace platform
