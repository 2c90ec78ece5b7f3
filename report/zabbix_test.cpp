/*
 * Checks the keys, the part numbers and the JSON of the parts against fleets built in memory.
 * Registers go through ReportOf, which fixes the day to 2025-06-10, and then AllParts, which reads
 * every part back into one map and checks encoding, size, order and placement on the way. The JSON
 * tests then look up single registers in that map.
 */
#include "report/zabbix.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "pkg/testing/matchers.h"
#include "pkg/util/json.h"
#include "pkg/util/text.h"
#include "report/test_records.h"

namespace report {
namespace {

using testing::MakeRegister;
using test::IsOk;
using util::json::Value;

Report ReportOf(std::deque<Register> regs, size_t problems = 0) {
  Scan scan;
  // Must come before the move, which may leave regs empty.
  scan.records = regs.size();
  scan.registers = std::move(regs);
  for (size_t i = 0; i < problems; ++i) scan.problems.push_back({ProblemKind::kEmpty, "x/" + std::to_string(i) + ".json", "пустой файл"});
  return MakeReport(std::move(scan), ParseDate("2025-06-10").value(), Limits{});
}

// Every register of the fleet by its key, from all the parts; each key in one part only,
// the keys of a part in ascending order.
std::map<std::string, Value> AllParts(const Report& report, Value* fleet = nullptr) {
  std::map<std::string, Value> out;
  for (int part = 1; part <= kZabbixParts; ++part) {
    const std::string text = ZabbixPartJson(report, part);
    EXPECT_TRUE(util::IsValidUtf8(text));
    EXPECT_LE(text.size(), kZabbixPartLimit);
    auto parsed = util::json::Parse(text);
    EXPECT_THAT(parsed, IsOk()) << text.substr(0, 200);
    // A part that fails to parse has no value to look into; the failure is recorded and the other
    // parts are still checked.
    if (!parsed.ok()) continue;
    // Overwritten by each part, so the caller ends up with the last part's figures.
    if (fleet) *fleet = *parsed.value.Find("fleet");
    std::string previous;
    for (const Value& reg : parsed.value.Find("registers")->array()) {
      const std::string key = reg.Find("s")->string();
      // Strict, so a repeated key within a part fails too; the first one passes because no key is
      // empty.
      EXPECT_LT(previous, key);
      previous = key;
      EXPECT_EQ(ZabbixPart(key), part) << key;
      EXPECT_TRUE(out.emplace(key, reg).second) << "twice: " << key;
    }
  }
  return out;
}

TEST(ZabbixKey, TheSerialOrAHashOfIt) {
  EXPECT_EQ(ZabbixKey("0012345678"), "0012345678");
  EXPECT_EQ(ZabbixKey("AB-12.x"), "AB-12.x");
  EXPECT_EQ(ZabbixKey(std::string(32, '1')), std::string(32, '1'));
  // In turn: one character too long, empty, then characters outside the plain set, among them the
  // underscore that marks a hash.
  for (const std::string& hostile : {std::string(33, '1'), std::string(""), std::string("1,2]"),
                                    std::string("1\"]).fn"), std::string("{#SERIAL}"), std::string("00 12"),
                                    std::string("№1"), std::string("a_b")}) {
    const std::string key = ZabbixKey(hostile);
    EXPECT_EQ(key.size(), 17u) << hostile;
    EXPECT_EQ(key.find_first_not_of("_0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(key[0], '_');
  }
  EXPECT_NE(ZabbixKey("1,2]"), ZabbixKey("1,2)"));
  EXPECT_EQ(ZabbixKey("{#SERIAL}"), ZabbixKey("{#SERIAL}"));
}

TEST(ZabbixPart, FixedAndSpreadOverAllParts) {
  // the rule must never change: these parts are the ones that running templates hold
  EXPECT_EQ(ZabbixPart("0012345678"), 6);
  EXPECT_EQ(ZabbixPart("0087654321"), 6);
  EXPECT_EQ(ZabbixPart("_0123456789abcdef"), 7);
  std::map<int, int> counts;
  // Serials 37 apart; 10,000 over 8 parts is 1,250 each, and the bounds below allow about 150
  // either way.
  for (int i = 0; i < 10000; ++i) ++counts[ZabbixPart(fmt::format("{:010}", 1000000 + i * 37))];
  ASSERT_EQ(counts.size(), static_cast<size_t>(kZabbixParts));
  for (const auto& [part, n] : counts) {
    EXPECT_GE(part, 1);
    EXPECT_LE(part, kZabbixParts);
    EXPECT_GT(n, 1100) << part;
    EXPECT_LT(n, 1400) << part;
  }
}

TEST(ZabbixPartJson, EveryRegisterWithItsFiguresInItsPart) {
  FleetBuilder b(testing::kToday);
  // The FN date is three days before the report's day, which gives fn -3 below; the record is from
  // that day itself, so its age is 0.
  b.Add(testing::MakeRecord({{"serialNumber", "0055500555"}, {"hostname", "Касса-3"},
                             {"dateTime_end", "2025-06-07 00:00:00"}, {"organizationName", "ООО \"Ёлка\" & сыновья"},
                             {"current_time", "2025-06-10 08:00:00"}}));
  b.Add(testing::MakeRecord({{"serialNumber", "0012345678"}, {"hostname", "WS-01"}, {"dateTime_end", ""},
                             {"licenses", ""}, {"current_time", "2025-05-01 08:00:00"}}));
  // seen on two workstations
  b.Add(testing::MakeRecord({{"serialNumber", "0000777777"}, {"hostname", "WS-01"}, {"current_time", "2025-05-02 09:00:00"}}));
  b.Add(testing::MakeRecord({{"serialNumber", "0000777777"}, {"hostname", "WS-04"}, {"current_time", "2025-06-09 09:00:00"}}));
  Value fleet;
  const auto regs = AllParts(ReportOf(b.Take(), 2), &fleet);
  ASSERT_EQ(regs.size(), 3u);
  EXPECT_EQ(util::json::Marshal(fleet).value,
            "{\n    \"registers\": 3,\n    \"critical\": 1,\n    \"warning\": 2,\n    \"ok\": 0,\n    \"problems\": 2\n}");

  const Value& critical = regs.at("0055500555");
  EXPECT_EQ(critical.Find("w")->string(), "Касса-3");
  EXPECT_EQ(critical.Find("m")->string(), "ШТРИХ-М-01Ф");
  EXPECT_EQ(critical.Find("o")->string(), "ООО \"Ёлка\" & сыновья");
  EXPECT_EQ(critical.Find("fn")->exact_integer(), -3);
  EXPECT_EQ(critical.Find("sub")->exact_integer(), 934);
  EXPECT_EQ(critical.Find("age")->exact_integer(), 0);
  EXPECT_EQ(critical.Find("st")->exact_integer(), 2);
  EXPECT_EQ(critical.Find("ws")->exact_integer(), 1);
  EXPECT_EQ(critical.Find("unk")->exact_integer(), 0);

  // no FN date and no subscription: the countdowns are left out, the dates are unknown
  const Value& unknown = regs.at("0012345678");
  EXPECT_EQ(unknown.Find("fn"), nullptr);
  EXPECT_EQ(unknown.Find("sub"), nullptr);
  // From 1 May it is 30 days to 31 May and 10 more to the report's day.
  EXPECT_EQ(unknown.Find("age")->exact_integer(), 40);
  EXPECT_EQ(unknown.Find("st")->exact_integer(), 1);
  EXPECT_EQ(unknown.Find("unk")->exact_integer(), 1);

  const Value& moved = regs.at("0000777777");
  // The workstation comes from the later record, of 9 June; ws counts both.
  EXPECT_EQ(moved.Find("w")->string(), "WS-04");
  EXPECT_EQ(moved.Find("ws")->exact_integer(), 2);
  EXPECT_EQ(moved.Find("st")->exact_integer(), 1);
}

TEST(ZabbixPartJson, HostileTextsAndSerials) {
  const std::string huge(100000, 'x');
  std::deque<Register> regs;
  regs.push_back(MakeRegister({{"serialNumber", "1\"]).fn"},
                               {"hostname", "{#SERIAL}{$FISK.CRIT.DAYS}\"\\\n" + huge},
                               {"modelName", std::string("\0\x01", 2) + "\u2028"},
                               {"organizationName", "Ёлка" + huge}}));
  regs.push_back(MakeRegister({{"serialNumber", "0012345678"}}));
  const auto parts = AllParts(ReportOf(std::move(regs)));
  ASSERT_EQ(parts.size(), 2u);
  const Value& hostile = parts.at(ZabbixKey("1\"]).fn"));
  // Braces are now parentheses and the line break is a space. The text before the run of x is 29
  // characters long (9 + 17 + 3), so 35 of them fill up the 64.
  EXPECT_EQ(hostile.Find("w")->string(), "(#SERIAL)($FISK.CRIT.DAYS)\"\\ " + huge.substr(0, 64 - 29));
  // NUL and 0x01 each become a space, while U+2028 stays.
  EXPECT_EQ(hostile.Find("m")->string(), "  \u2028");
  // The limit counts code points, not bytes: the four Cyrillic letters take 8 bytes but leave room
  // for 124 more.
  EXPECT_EQ(hostile.Find("o")->string(), "Ёлка" + huge.substr(0, 124));
}

TEST(ZabbixPartJson, TextsGetShorterWhereThePartWouldBeTooLong) {
  // long texts of four-byte characters in every register: each part beyond the limit at
  // full length
  std::deque<Register> regs;
  std::string long_text;
  for (int i = 0; i < 130; ++i) long_text += "\U0001F600";  // beyond every cut
  // About 500 registers fall in each part. At full length their texts have 64 + 64 + 128 code
  // points of four bytes, so 1,024 bytes a register and some 512,000 a part, already over the
  // limit of 500,000.
  for (int i = 0; i < 4000; ++i) {
    regs.push_back(MakeRegister({{"serialNumber", fmt::format("{:010}", i)}, {"hostname", long_text},
                                 {"modelName", long_text}, {"organizationName", long_text}}));
  }
  const Report report = ReportOf(std::move(regs));
  const auto all = AllParts(report);
  ASSERT_EQ(all.size(), 4000u);
  size_t shortest = SIZE_MAX;
  for (const auto& [key, reg] : all) shortest = std::min(shortest, reg.Find("o")->string().size());
  // In bytes: below 512 shows that at least one part was cut, above 0 that no organisation was
  // dropped altogether.
  EXPECT_LT(shortest, 128u * 4);
  EXPECT_GT(shortest, 0u);
}

}  // namespace
}  // namespace report
