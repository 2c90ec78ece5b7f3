#include "report/fleet.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "report/record.h"
#include "report/dates.h"
#include "report/test_records.h"

namespace report {
namespace {

using testing::MakeRecord;

TEST(FleetBuilder, TheRecordWithTheLatestTimeIsCurrentAndEachHostKeepsItsLatest) {
  FleetBuilder b;
  b.Add(MakeRecord({{"hostname", "KASSA-1"}, {"current_time", "2025-06-01 10:00:00"}, {"RNM", "old"}}, "a/1.json"));
  b.Add(MakeRecord({{"hostname", "KASSA-2"}, {"current_time", "2025-06-03 09:00:00"}, {"RNM", "moved"}}, "b/1.json"));
  b.Add(MakeRecord({{"hostname", "KASSA-1"}, {"current_time", "2025-06-02 10:00:00"}, {"RNM", "mid"}}, "c/1.json"));
  // the same time again: the record added first stays
  b.Add(MakeRecord({{"hostname", "KASSA-2"}, {"current_time", "2025-06-03 09:00:00"}, {"RNM", "copy"}}, "d/1.json"));
  // a record without a readable time is older than any other
  b.Add(MakeRecord({{"hostname", "KASSA-3"}, {"current_time", "вчера"}, {"RNM", "undated"}}, "e/1.json"));
  b.Add(MakeRecord({{"serialNumber", "0099"}, {"current_time", ""}}, "f/0099.json"));

  const auto regs = b.Take();
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0].current.texts[kRnm], "moved");
  EXPECT_EQ(regs[0].current.path, "b/1.json");
  ASSERT_EQ(regs[0].hosts.size(), 3u);
  EXPECT_EQ(regs[0].hosts[0].hostname, "KASSA-2");
  EXPECT_EQ(regs[0].hosts[0].path, "b/1.json");
  EXPECT_EQ(regs[0].hosts[1].hostname, "KASSA-1");
  EXPECT_EQ(regs[0].hosts[1].current_time, "2025-06-02 10:00:00");
  EXPECT_EQ(regs[0].hosts[1].path, "c/1.json");
  EXPECT_EQ(regs[0].hosts[2].hostname, "KASSA-3");
  // a register whose only record has no time is still listed
  EXPECT_EQ(regs[1].current.texts[kSerial], "0099");
  EXPECT_EQ(regs[1].hosts.size(), 1u);
}

TEST(ParseRecord, OddRecords) {
  struct Case {
    const char* name;
    std::string text;
    const char* problem;  // the start of the reason; nullptr: a record
  } cases[] = {
      {"empty file", "", "пустой файл"},
      {"garbage", "PK\x03\x04\xff\xfe", "не JSON: ошибка синтаксиса JSON"},
      {"cut short", R"({"serialNumber": "1", "hostname": )", "не JSON: ошибка синтаксиса JSON"},
      {"byte-order mark", "\xEF\xBB\xBF{\"serialNumber\": \"1\"}", "не JSON:"},
      {"a list", R"([{"serialNumber": "1"}])", "не объект JSON, а список"},
      {"null", "null", "не объект JSON, а null"},
      {"no serial number", R"({"hostname": "KASSA-1"})", "нет заводского номера"},
      {"empty serial number", R"({"serialNumber": ""})", "нет заводского номера"},
      {"serial number as a number", R"({"serialNumber": 12345})", "нет заводского номера"},
      {"deep nesting", std::string(20000, '[') + std::string(20000, ']'), "не JSON: ошибка синтаксиса JSON: вложенность"},
      {"deep but allowed", R"({"serialNumber": "1", "x": )" + std::string(5000, '[') + std::string(5000, ']') + "}",
       nullptr},
      {"only the serial number", R"({"serialNumber": "1"})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = ParseRecord("date/1.json", c.text);
    if (c.problem == nullptr) {
      ASSERT_TRUE(std::holds_alternative<Record>(r)) << c.name << ": " << std::get<Problem>(r).reason;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Problem>(r)) << c.name;
    EXPECT_EQ(std::get<Problem>(r).path, "date/1.json");
    EXPECT_EQ(std::get<Problem>(r).reason.rfind(c.problem, 0), 0u) << c.name << ": " << std::get<Problem>(r).reason;
  }
}

TEST(ParseRecord, KeysOfOtherTypesReadAsEmptyAndTheRecordStillCounts) {
  auto r = ParseRecord("date/7.json", R"({"serialNumber": "7", "hostname": null, "modelName": 5,
      "organizationName": {"name": "x"}, "RNM": ["1"], "INN": true, "address": "ул. Ленина\u0000, 1",
      "current_time": "2025-06-01 10:00:00", "serialNumber": "0007", "extra": 1e300})");
  ASSERT_TRUE(std::holds_alternative<Record>(r));
  const Record& rec = std::get<Record>(r);
  EXPECT_EQ(rec.texts[kSerial], "0007");  // a repeated key: the last one counts
  for (Field f : {kHostname, kModel, kOrganization, kRnm, kInn, kFnEnd, kLicences}) EXPECT_EQ(rec.texts[f], "");
  EXPECT_EQ(rec.texts[kAddress], std::string("ул. Ленина") + '\0' + ", 1");
  EXPECT_EQ(rec.moment, MomentOf("2025-06-01 10:00:00"));
  // the record as read, on one line, by the project's writer
  EXPECT_EQ(rec.json.find('\n'), std::string::npos);
  EXPECT_NE(rec.json.find(R"("organizationName": {"name": "x"})"), std::string::npos) << rec.json;
  EXPECT_NE(rec.json.find(R"("extra": 1e+300})"), std::string::npos) << rec.json;
}

TEST(IsRecordName, DigitsAndDotJsonOnly) {
  for (const char* yes : {"0.json", "0012345678.json"}) EXPECT_TRUE(IsRecordName(yes)) << yes;
  for (const char* no : {".json", "12a.json", "12.34.json", "123.JSON", "123.json.tmp", "workstation.json", "123",
                         "-1.json", "１２.json"}) {
    EXPECT_FALSE(IsRecordName(no)) << no;
  }
}

}  // namespace
}  // namespace report
