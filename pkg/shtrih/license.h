// Subscription read-out: the register's feature-licence bitmap, reported by the driver
// as a text of hexadecimal digits, read as a subscription term.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace shtrih {

// One subscription term.
struct licenseInfo {
  std::string quarter;  // a single digit 1..4
  int32_t year = 0;     // the calendar year

  bool operator==(const licenseInfo&) const = default;
};

// The pattern table and its search order, built once on first use (that is, before
// any register's licence is read) and only read afterwards.
//
// Pattern n (n = 1..32) is 2^n - 1 as little-endian bytes in upper-case hexadecimal,
// 2 bytes for n <= 16 and 4 bytes for n >= 17; it reads as quarter ((n - 1) mod 4) + 1
// of year 2020 + (n - 1) / 4. The search order lists the patterns longest first, so
// that an 8-digit pattern wins over the 4-digit patterns inside it; patterns of one
// length keep the table's (ascending) order.
struct licensePatterns {
  std::map<std::string, licenseInfo> table;
  std::vector<std::string> searchOrder;
};
const licensePatterns& licensePatternTable();

// The subscription term "Подписка до %s квартала %d года" of the first pattern, in the
// search order, that occurs anywhere in the licence text (any letter case, any
// character position); the empty text when the licence text is empty or holds none.
std::string decodeLicense(std::string_view license);

}  // namespace shtrih
