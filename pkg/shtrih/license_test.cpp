/*
 * Checks the table that maps hex patterns to licence terms, the order in which its patterns are
 * tried, and the text decodeLicense makes of a string holding one. The rows follow one counting
 * rule: n low bits set, written low byte first, mean quarter (n-1)%4+1 of year 2020+(n-1)/4. FF7F
 * is 0x7FFF, 15 bits, hence quarter 3 of 2023. The tests only read the shared table, so they can
 * run in any order.
 */
#include "pkg/shtrih/license.h"

#include <set>

#include <gtest/gtest.h>

namespace shtrih {
namespace {

// Rows of the pattern table that pin down the byte order, the widths and the
// quarter/year counting.
TEST(License, PatternTableHasTheThirtyTwoTerms) {
  const licensePatterns& p = licensePatternTable();
  ASSERT_EQ(p.table.size(), 32u);
  struct Row { const char* pattern; const char* quarter; int32_t year; } rows[] = {
      {"0100", "1", 2020},     {"0300", "2", 2020},     {"0F00", "4", 2020},     {"1F00", "1", 2021},
      {"FF00", "4", 2021},     {"FF01", "1", 2022},     {"FF7F", "3", 2023},     {"FFFF", "4", 2023},
      {"FFFF0100", "1", 2024}, {"FFFFFF00", "4", 2025}, {"FFFFFF01", "1", 2026}, {"FFFFFF7F", "3", 2027},
      {"FFFFFFFF", "4", 2027},
  };
  for (const auto& r : rows) {
    auto it = p.table.find(r.pattern);
    // An assertion that stops the test, because the next line dereferences the iterator.
    ASSERT_NE(it, p.table.end()) << r.pattern;
    EXPECT_EQ(it->second, (licenseInfo{r.quarter, r.year})) << r.pattern;
  }
  // Sixteen 4-digit and sixteen 8-digit patterns, 32 different terms.
  std::set<std::pair<std::string, int32_t>> terms;
  int short_patterns = 0;
  for (const auto& [pattern, info] : p.table) {
    EXPECT_TRUE(pattern.size() == 4 || pattern.size() == 8) << pattern;
    short_patterns += pattern.size() == 4;
    terms.emplace(info.quarter, info.year);
  }
  EXPECT_EQ(short_patterns, 16);
  // The set merges equal terms, so 32 entries prove that no two patterns share a quarter and year.
  EXPECT_EQ(terms.size(), 32u);
}

TEST(License, SearchOrderTriesLongPatternsFirst) {
  const licensePatterns& p = licensePatternTable();
  ASSERT_EQ(p.searchOrder.size(), 32u);
  // No duplicates here, and each entry found in the table below, mean that none of the table's 32
  // keys is left out of the search.
  EXPECT_EQ(std::set<std::string>(p.searchOrder.begin(), p.searchOrder.end()).size(), 32u);
  for (size_t i = 0; i < p.searchOrder.size(); ++i) {
    EXPECT_EQ(p.searchOrder[i].size(), i < 16 ? 8u : 4u) << i;
    EXPECT_TRUE(p.table.count(p.searchOrder[i])) << p.searchOrder[i];
  }
  // Every 8-digit pattern holds 4-digit patterns (FFFF, FF01, 0100, ...) and still
  // reads as itself.
  for (const auto& [pattern, info] : p.table) {
    if (pattern.size() != 8) continue;
    EXPECT_EQ(decodeLicense(pattern), "Подписка до " + info.quarter + " квартала " + std::to_string(info.year) + " года")
        << pattern;
  }
}

TEST(License, DecodeLicense) {
  // 0200 is 0x0002: one bit, but not a run starting at the lowest bit, so it is no pattern. FFF is
  // too short, and the spaces in the F F F F case break the run of digits.
  struct Case { const char* in; const char* want; } cases[] = {
      {"", ""},
      {"FFFF0100", "Подписка до 1 квартала 2024 года"},   // not FFFF, FF01 or 0100 inside it
      {"FFFFFFFF", "Подписка до 4 квартала 2027 года"},
      {"0100", "Подписка до 1 квартала 2020 года"},
      {"FF7F", "Подписка до 3 квартала 2023 года"},
      {"ff7f", "Подписка до 3 квартала 2023 года"},       // lower-case digits
      {"ffff0100", "Подписка до 1 квартала 2024 года"},
      {"A0100", "Подписка до 1 квартала 2020 года"},      // at an odd position
      {"LICENSE: FF00", "Подписка до 4 квартала 2021 года"},
      {"лицензия 1f00 выдана", "Подписка до 1 квартала 2021 года"},
      {"00FFFF01000000", "Подписка до 1 квартала 2024 года"},  // FFFF0100 at an odd byte
      {"0000", ""},
      {"8000", ""},
      {"0200", ""},
      {"FFF", ""},
      {"F F F F", ""},
      {"ЛИЦЕНЗИЯ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeLicense(c.in), c.want) << c.in;
}

TEST(License, TwoShortPatternsGiveOneOfTheirTerms) {
  // 0F00 and FFFF have the same length, and the order among equals is not fixed, so either term
  // passes.
  const std::string got = decodeLicense("0F00FFFF");
  EXPECT_TRUE(got == "Подписка до 4 квартала 2020 года" || got == "Подписка до 4 квартала 2023 года") << got;
}

}  // namespace
}  // namespace shtrih
