/*
 * Takes the local or UTC time from the system as a SYSTEMTIME and copies it into a CivilTime.
 */
#include <windows.h>

#include "pkg/platform/clock.h"

namespace platform {
namespace {
CivilTime FromSystemTime(const SYSTEMTIME& st) {
  // SYSTEMTIME already holds the full year and months from 1, so nothing is shifted.
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}
}  // namespace

CivilTime LocalNow() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  return FromSystemTime(st);
}

CivilTime UtcNow() {
  SYSTEMTIME st;
  ::GetSystemTime(&st);
  return FromSystemTime(st);
}

}  // namespace platform
