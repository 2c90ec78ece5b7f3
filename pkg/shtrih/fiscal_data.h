// Collection of a register's FiscalInfo over a connected comDriver, in four stages:
// base device data, the fiscalization (registration) result, the fiscal storage (FN),
// and the register's internal tables. Every call runs on the thread that connected
// the driver. comDriver::GetFiscalInfo runs the stages; they are declared here for
// the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/shtrih/com_driver.h"
#include "pkg/shtrih/fiscal_info.h"
#include "pkg/util/error.h"

namespace shtrih {

// Stage 1: driver version, model, firmware date, subscription. Fails only on a
// non-zero (or unreadable) result code after "GetDeviceMetrics" or "GetECRStatus".
util::Error getBaseDeviceInfo(const comDriver& driver, FiscalInfo& info);
// Stage 2: registration number, taxpayer number, registration date and time, work
// modes. Fails when the "FNGetFiscalizationResult" call fails or its result code is
// not 0.
util::Error getFiscalizationInfo(const comDriver& driver, FiscalInfo& info);
// Stage 3: fiscal storage serial number, expiry and implementation. Fails on a
// non-zero result code after "FNGetSerial", "FNGetExpirationTime" or
// "FNGetImplementation".
util::Error getFnInfo(const comDriver& driver, FiscalInfo& info);
// Stage 4: serial number, organisation, OFD, address and the fiscal data format
// version from the tables. It cannot fail: an unreadable field stays empty.
void getInfoFromTables(const comDriver& driver, FiscalInfo& info);

// One field of one of the register's internal tables, as text (not trimmed).
util::Result<std::string> readTableField(const comDriver& driver, int32_t table, int32_t row, int32_t field);

// The time of day in a "Time" text: the hour in one or two digits (0..23), ":", two
// digits of minute (00..59), ":", two digits of second (00..59), then optionally "."
// or "," and one or more digits, which are dropped; nothing else, not even a blank.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};
std::optional<TimeOfDay> parseRegistrationTime(std::string_view text);

// The fiscal data format version of the code text of table 17, row 1, field 17:
// "105" for 2, "120" for 4, else "неизвестный код (%d)". The text is trimmed and read
// as a decimal number (beyond 32 bits: the nearest limit; no number at all: 0).
std::string ffdVersionFromCode(std::string_view code_text);

}  // namespace shtrih
