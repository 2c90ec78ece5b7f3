/*
 * Finds a subscription term by plain substring search, without parsing the text as a number. The
 * table and its search order are built together, and decoding walks that order and stops at the
 * first hit.
 */
#include "pkg/shtrih/license.h"

#include <algorithm>

#include <fmt/format.h>

#include "pkg/util/text.h"

namespace shtrih {
namespace {

licensePatterns buildPatterns() {
  licensePatterns p;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int n = 1; n <= 32; ++n) {
    // Shifting a 32-bit value by 32 is undefined, so n = 32 is set directly.
    const uint32_t bits = n == 32 ? UINT32_MAX : (uint32_t{1} << n) - 1;
    const int bytes = n <= 16 ? 2 : 4;
    std::string pattern;
    for (int i = 0; i < bytes; ++i) {
      const uint32_t byte = (bits >> (8 * i)) & 0xFF;
      pattern += kHex[byte >> 4];
      pattern += kHex[byte & 0xF];
    }
    // For n = 17, bits 0x1FFFF give "FFFF0100", quarter 1 of 2024.
    p.table.emplace(pattern, licenseInfo{std::string(1, static_cast<char>('1' + (n - 1) % 4)), 2020 + (n - 1) / 4});
  }
  for (const auto& [pattern, info] : p.table) p.searchOrder.push_back(pattern);
  std::stable_sort(p.searchOrder.begin(), p.searchOrder.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return p;
}

}  // namespace

const licensePatterns& licensePatternTable() {
  static const licensePatterns patterns = buildPatterns();
  return patterns;
}

std::string decodeLicense(std::string_view license) {
  if (license.empty()) return {};
  const std::string upper = util::AsciiUpper(license);
  const licensePatterns& p = licensePatternTable();
  for (const std::string& pattern : p.searchOrder) {
    if (upper.find(pattern) == std::string::npos) continue;
    // The lookup cannot throw, because the search order is copied from the table's keys.
    const licenseInfo& info = p.table.at(pattern);
    return fmt::format("Подписка до {} квартала {} года", info.quarter, info.year);
  }
  return {};
}

}  // namespace shtrih
