#include "report/fleet.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "pkg/util/json.h"
#include "report/dates.h"
#include "report/record.h"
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
  EXPECT_EQ(regs[0].current().text(kRnm), "moved");
  EXPECT_EQ(regs[0].current().path, "b/1.json");
  ASSERT_EQ(regs[0].hosts.size(), 3u);
  EXPECT_EQ(regs[0].hosts[0].text(kHostname), "KASSA-2");
  EXPECT_EQ(regs[0].hosts[0].path, "b/1.json");
  EXPECT_EQ(regs[0].hosts[1].text(kHostname), "KASSA-1");
  EXPECT_EQ(regs[0].hosts[1].text(kCurrentTime), "2025-06-02 10:00:00");
  EXPECT_EQ(regs[0].hosts[1].path, "c/1.json");
  EXPECT_EQ(regs[0].hosts[2].text(kHostname), "KASSA-3");
  // a register whose only record has no time is still listed
  EXPECT_EQ(regs[1].current().text(kSerial), "0099");
  EXPECT_EQ(regs[1].hosts.size(), 1u);
}

TEST(FleetBuilder, OfHostsWithTheSameLatestTimeTheFirstSeenIsListedFirstAndTheFirstAddedIsCurrent) {
  FleetBuilder b;
  b.Add(MakeRecord({{"hostname", "KASSA-1"}, {"current_time", "2025-06-01 10:00:00"}}, "a/1.json"));
  b.Add(MakeRecord({{"hostname", "KASSA-2"}, {"current_time", "2025-06-03 09:00:00"}}, "b/1.json"));
  b.Add(MakeRecord({{"hostname", "KASSA-1"}, {"current_time", "2025-06-03 09:00:00"}}, "c/1.json"));
  const auto regs = b.Take();
  ASSERT_EQ(regs.size(), 1u);
  ASSERT_EQ(regs[0].hosts.size(), 2u);
  EXPECT_EQ(regs[0].hosts[0].path, "c/1.json");
  EXPECT_EQ(regs[0].hosts[1].path, "b/1.json");
  EXPECT_EQ(regs[0].current().path, "b/1.json");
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
  EXPECT_EQ(rec.text(kSerial), "0007");  // a repeated key: the last one counts
  for (Field f : {kHostname, kModel, kOrganization, kRnm, kInn, kFnEnd, kLicences}) EXPECT_EQ(rec.text(f), "");
  EXPECT_EQ(rec.text(kAddress), std::string("ул. Ленина") + '\0' + ", 1");
  EXPECT_EQ(rec.moment, MomentOf("2025-06-01 10:00:00"));
  // the record as read, on one line, by the project's writer
  EXPECT_EQ(rec.json().find('\n'), std::string::npos);
  EXPECT_NE(rec.json().find(R"("organizationName": {"name": "x"})"), std::string::npos) << rec.json();
  EXPECT_NE(rec.json().find(R"("extra": 1e+300})"), std::string::npos) << rec.json();
}

// Read without a tree, a record gives what the parsed tree gives: its texts are those of
// the last member with each field's key (empty unless a text), and its one-line form is
// the writer's text of the tree without line breaks and indentation.
TEST(ParseRecord, ReadsAsTheParsedTreeWouldGive) {
  const std::string cases[] = {
      testing::RecordJson({{"address", "г. Москва, <ул.> \"Тверская\" & 1\t\\"}}),
      R"({"serialNumber": "1", "n": [1, -0, -5, 0.1, 1E-400, 1e300, 12345678901234567890, -9223372036854775808],
          "e": {}, "a": [], "aa": [[], {}, [{}], [[1, 2], {"x": null}]], "t": true, "f": false, "z": null})",
      R"({"serialNumber": "2", "hostname": "A", "hostname": 5, "modelName": 5, "modelName": "M", "RNM": {"RNM": "x"},
          "INN": ["1"], "INN": [], "SerialNumber": "upper", "fn_serial": "\udc00\ud83d\ude00\u2028\u0000/\/"})",
      "{\"serialNumber\": \"3\", \"organizationName\": \"\xCF\xF0\xE8\", \"\xFF\": \"\xE2\x82\"}",
      R"({"hostname": "no serial"})",
      R"({"x": {"serialNumber": "nested"}, "serialNumber": "4", "licenses": "Подписка до 2 квартала 2026 года"})",
  };
  for (const std::string& text : cases) {
    const util::json::Value tree = util::json::Parse(text).value;
    std::string want = util::json::Marshal(tree).value;
    for (size_t at; (at = want.find('\n')) != std::string::npos;) {
      want.erase(at, want.find_first_not_of(' ', at + 1) - at);
    }
    auto r = ParseRecord("date/1.json", text);
    const util::json::Value* serial = tree.Find("serialNumber");
    if (serial == nullptr || serial->string().empty()) {
      EXPECT_TRUE(std::holds_alternative<Problem>(r)) << text;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Record>(r)) << text;
    const Record& rec = std::get<Record>(r);
    EXPECT_EQ(rec.json(), want);
    for (int f = 0; f < kFieldCount; ++f) {
      const util::json::Value* v = tree.Find(FieldKey(static_cast<Field>(f)));
      EXPECT_EQ(rec.text(static_cast<Field>(f)), v != nullptr && v->is_string() ? v->string() : "")
          << FieldKey(static_cast<Field>(f)) << " in " << text;
    }
  }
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
