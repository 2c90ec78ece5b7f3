// The clock: the local and the UTC time now. Calendar arithmetic is in local_time.h.
#pragma once

#include <cstdint>

namespace platform {

struct CivilTime {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

CivilTime LocalNow();
CivilTime UtcNow();

}  // namespace platform
