/*
 * Checks how records are read and how they are brought together. The FleetBuilder tests add made
 * records with chosen times and paths, call Take, and look at the hosts, the first of which is the
 * register's state. The ParseRecord tests run raw texts, some with invalid bytes or extreme
 * nesting, and compare field texts, the one-line JSON and the kinds of problem. RecordCounts
 * separates two outcomes: a problem that costs the record answers false, a problem reported beside
 * a record answers true.
 */
#include "report/fleet.h"

#include <gtest/gtest.h>

#include <string>
#include <algorithm>
#include <vector>

#include "pkg/util/json.h"
#include "report/dates.h"
#include "report/record.h"
#include "report/test_records.h"

namespace report {
namespace {

using testing::MakeRecord;

// Records made without a serialNumber share one serial here, so the four KASSA records form the
// first register and 0099 the second, in the order first seen. KASSA-1 ends with c/1.json, which
// displaced a/1.json, yet KASSA-2 is current because its 3 June is later than 2 June.
TEST(FleetBuilder, TheRecordWithTheLatestTimeIsCurrentAndEachHostKeepsItsLatest) {
  FleetBuilder b(testing::kToday);
  b.Add(MakeRecord({{"hostname", "KASSA-1"}, {"current_time", "2025-06-01 10:00:00"}, {"RNM", "old"}}, "a/1.json"));
  b.Add(MakeRecord({{"hostname", "KASSA-2"}, {"current_time", "2025-06-03 09:00:00"}, {"RNM", "moved"}}, "b/1.json"));
  b.Add(MakeRecord({{"hostname", "KASSA-1"}, {"current_time", "2025-06-02 10:00:00"}, {"RNM", "mid"}}, "c/1.json"));
  // a record without a readable time is older than any other
  b.Add(MakeRecord({{"hostname", "KASSA-3"}, {"current_time", "вчера"}, {"RNM", "undated"}}, "e/1.json"));
  b.Add(MakeRecord({{"serialNumber", "0099"}, {"current_time", ""}}, "f/0099.json"));

  const auto regs = b.Take();
  // The size is asserted, not just expected, because the lines below index into the result.
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(regs[0].current().text(kRnm), "moved");
  EXPECT_EQ(regs[0].current().path, "b/1.json");
  ASSERT_EQ(regs[0].hosts.size(), 3u);
  EXPECT_EQ(regs[0].hosts[0].text(kHostname), "KASSA-2");
  EXPECT_EQ(regs[0].hosts[1].text(kHostname), "KASSA-1");
  EXPECT_EQ(regs[0].hosts[1].text(kCurrentTime), "2025-06-02 10:00:00");
  EXPECT_EQ(regs[0].hosts[1].path, "c/1.json");
  EXPECT_EQ(regs[0].hosts[2].text(kHostname), "KASSA-3");
  // another folder of the same workstation is no copy of the current one
  EXPECT_TRUE(regs[0].other_paths.empty());
  EXPECT_FALSE(regs[0].same_time_copies);
  // a register whose only record has no time is still listed
  EXPECT_EQ(regs[1].current().text(kSerial), "0099");
  EXPECT_EQ(regs[1].hosts.size(), 1u);
}

// The chosen records and their order never depend on the order the files were found in.
TEST(FleetBuilder, TheSameRegistersWhateverOrderTheRecordsComeIn) {
  // Three workstations tie on 3 June 09:00, so their paths decide. The path a/1.json would sort
  // first of all, but its record is older than z/1.json of the same workstation and must drop out
  // before paths are compared.
  const std::vector<Record> records = {
      MakeRecord({{"hostname", "KASSA-1"}, {"current_time", "2025-06-03 09:00:00"}}, "z/1.json"),
      MakeRecord({{"hostname", "KASSA-2"}, {"current_time", "2025-06-03 09:00:00"}}, "b/1.json"),
      MakeRecord({{"hostname", "KASSA-1"}, {"current_time", "2025-06-01 10:00:00"}}, "a/1.json"),
      MakeRecord({{"hostname", "KASSA-3"}, {"current_time", "2025-06-03 09:00:00"}}, "c/1.json"),
  };
  // next_permutation returns false after the last order, so starting from the ascending one visits
  // all 24.
  std::vector<size_t> order = {0, 1, 2, 3};
  do {
    FleetBuilder b(testing::kToday);
    // Add takes its record by value, so the shared list is copied from and stays whole for the
    // next round.
    for (size_t i : order) b.Add(records[i]);
    const auto regs = b.Take();
    ASSERT_EQ(regs.size(), 1u);
    ASSERT_EQ(regs[0].hosts.size(), 3u);
    // equally recent: by path
    EXPECT_EQ(regs[0].hosts[0].path, "b/1.json");
    EXPECT_EQ(regs[0].hosts[1].path, "c/1.json");
    EXPECT_EQ(regs[0].hosts[2].path, "z/1.json");
    EXPECT_EQ(regs[0].current().path, "b/1.json");
  } while (std::next_permutation(order.begin(), order.end()));
}

// A clock that runs ahead does not win; one that was reset to the past counts as no time.
TEST(FleetBuilder, ARecordFromTheFutureIsChosenOnlyWhenThereIsNoOther) {
  // The tables assume that testing::kToday is 2025-06-10: 11 June at 23:59:59 is still believed,
  // 12 June at 00:00:00 is not.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> records;  // host, current_time; paths a/1.json, b/1.json, ...
    const char* current;                                       // its host
  } cases[] = {
      {"2027 on the old host, today on the new", {{"OLD", "2027-01-05 10:00:00"}, {"NEW", "2025-06-10 08:00:00"}},
       "NEW"},
      {"the future loses to a time that cannot be read", {{"OLD", "2030-01-01 00:00:00"}, {"NEW", "17.12.2026"}}, "NEW"},
      {"the future loses to a reset clock", {{"OLD", "2030-01-01 00:00:00"}, {"NEW", "2000-01-01 00:00:00"}}, "NEW"},
      {"a reset clock loses to any real time", {{"OLD", "2000-01-01 00:00:00"}, {"NEW", "2024-01-01 00:00:00"}}, "NEW"},
      {"tomorrow is no future (a time zone further east)",
       {{"OLD", "2025-06-11 23:59:59"}, {"NEW", "2025-06-10 08:00:00"}}, "OLD"},
      {"the day after tomorrow is", {{"OLD", "2025-06-12 00:00:00"}, {"NEW", "2025-06-10 08:00:00"}}, "NEW"},
      {"only future records: the latest of them", {{"OLD", "2026-01-01 00:00:00"}, {"NEW", "2030-01-01 00:00:00"}},
       "NEW"},
  };
  for (const auto& c : cases) {
    // Both directions are run so that a choice made by arrival, first or last, would fail in one
    // of them.
    for (bool reversed : {false, true}) {
      FleetBuilder b(testing::kToday);
      for (size_t n = 0; n < c.records.size(); ++n) {
        // The path letter follows the record's place in the table, not the order of adding:
        // reversed, the first record added is number 1 with path b/1.json. Reversal therefore
        // changes nothing but the arrival.
        const size_t i = reversed ? c.records.size() - 1 - n : n;
        b.Add(MakeRecord({{"hostname", c.records[i].first}, {"current_time", c.records[i].second}},
                         std::string(1, static_cast<char>('a' + i)) + "/1.json"));
      }
      // at(0) throws if no register came out, where an index would read past the end.
      EXPECT_EQ(b.Take().at(0).current().text(kHostname), c.current) << c.name;
    }
  }
}

// Workstation names are compared as Windows compares them; the latest record's spelling
// is the one kept. Copies of a record in other folders of the same workstation are listed,
// and when they are as recent as the current one they are told.
TEST(FleetBuilder, OneWorkstationWhateverTheCaseOfItsNameAndItsRecordsInOtherFolders) {
  // Traced for the first serial: MAG150 (9 June) displaces MAG002 (1 June), then MAG001 with the
  // same time displaces MAG150 because its path sorts lower. Both losers end in other_paths, but
  // only MAG150 shares the current time and enters same_time_paths.
  FleetBuilder b(testing::kToday);
  b.Add(MakeRecord({{"hostname", "kassa-ё"}, {"current_time", "2025-06-01 10:00:00"}}, "MAG002/date/1.json"));
  b.Add(MakeRecord({{"hostname", "KASSA-Ё"}, {"current_time", "2025-06-09 10:00:00"}}, "MAG150/date/1.json"));
  b.Add(MakeRecord({{"hostname", "Kassa-ё"}, {"current_time", "2025-06-09 10:00:00"}}, "MAG001/date/1.json"));
  b.Add(MakeRecord({{"hostname", "r"}, {"current_time", "2025-06-09 10:00:00"}, {"serialNumber", "2"}}, "r/2.json"));
  b.Add(MakeRecord({{"hostname", "R"}, {"current_time", "2025-06-08 10:00:00"}, {"serialNumber", "2"}}, "R/2.json"));
  // This path differs from the latest record's r/2.json, so Add stores it a second time; Take is
  // what removes the repeat.
  b.Add(MakeRecord({{"hostname", "R"}, {"current_time", "2025-06-08 10:00:00"}, {"serialNumber", "2"}}, "R/2.json"));
  const auto regs = b.Take();
  ASSERT_EQ(regs.size(), 2u);

  const Register& copied = regs[0];
  ASSERT_EQ(copied.hosts.size(), 1u);
  EXPECT_EQ(copied.current().path, "MAG001/date/1.json");  // of the two equally recent, by path
  EXPECT_EQ(copied.current().text(kHostname), "Kassa-ё");
  EXPECT_EQ(copied.other_paths, (std::vector<std::string>{"MAG002/date/1.json", "MAG150/date/1.json"}));
  EXPECT_TRUE(copied.same_time_copies);
  EXPECT_EQ(copied.same_time_paths, (std::vector<std::string>{"MAG001/date/1.json", "MAG150/date/1.json"}));

  const Register& renamed = regs[1];
  ASSERT_EQ(renamed.hosts.size(), 1u);  // r and R: one computer
  EXPECT_EQ(renamed.current().text(kHostname), "r");
  EXPECT_EQ(renamed.other_paths, std::vector<std::string>{"R/2.json"});  // the same file found twice counts once
  // The other file is a day older than the current record, so which one is the state is not in
  // doubt.
  EXPECT_FALSE(renamed.same_time_copies);
}

// Each text here yields either no record and exactly one problem, or, in the last row, a record
// and none. A serial number has to be a non-empty text: the number 12345 is refused like a missing
// key.
TEST(ParseRecord, OddRecords) {
  struct Case {
    const char* name;
    std::string text;
    // Not looked at when problem is nullptr, so the last row's kind carries no meaning.
    ProblemKind kind;
    const char* problem;  // the start of the reason; nullptr: a record
  } cases[] = {
      {"empty file", "", ProblemKind::kEmpty, "пустой файл"},
      {"garbage", "PK\x03\x04\xff\xfe", ProblemKind::kNotJson, "не JSON: ошибка синтаксиса JSON"},
      {"cut short", R"({"serialNumber": "1", "hostname": )", ProblemKind::kNotJson, "не JSON: ошибка синтаксиса JSON"},
      {"byte-order mark", "\xEF\xBB\xBF{\"serialNumber\": \"1\"}", ProblemKind::kNotJson, "не JSON:"},
      {"a list", R"([{"serialNumber": "1"}])", ProblemKind::kNotObject, "не объект JSON, а список"},
      {"null", "null", ProblemKind::kNotObject, "не объект JSON, а null"},
      {"no serial number", R"({"hostname": "KASSA-1"})", ProblemKind::kNoSerialNumber, "нет заводского номера"},
      {"empty serial number", R"({"serialNumber": ""})", ProblemKind::kNoSerialNumber, "нет заводского номера"},
      {"serial number as a number", R"({"serialNumber": 12345})", ProblemKind::kNoSerialNumber,
       "нет заводского номера"},
      {"deeper than any JSON read", std::string(20000, '[') + std::string(20000, ']'), ProblemKind::kNotJson,
       "не JSON: ошибка синтаксиса JSON: вложенность"},
      {"only the serial number", R"({"serialNumber": "1"})", ProblemKind::kEmpty, nullptr},
  };
  for (const auto& c : cases) {
    const Loaded r = ParseRecord("date/1.json", c.text);
    if (c.problem == nullptr) {
      EXPECT_TRUE(r.record && r.problems.empty()) << c.name;
      continue;
    }
    EXPECT_FALSE(r.record) << c.name;
    // Guards the problems[0] accesses below.
    ASSERT_EQ(r.problems.size(), 1u) << c.name;
    EXPECT_EQ(r.problems[0].kind, c.kind) << c.name;
    EXPECT_EQ(r.problems[0].path, "date/1.json");
    // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
    // the reason, such as the parser's details, may vary.
    EXPECT_EQ(r.problems[0].reason.rfind(c.problem, 0), 0u) << c.name << ": " << r.problems[0].reason;
    EXPECT_FALSE(RecordCounts(c.kind)) << c.name;
  }
}

// A record that cannot be copied or read as written still counts as a register, with its
// texts, and the problem is listed: nothing hides a register.
TEST(ParseRecord, ARecordWithAFaultStillCountsAndTheFaultIsListed) {
  // The outer object is itself one level, so depth - 1 arrays are added: nested(64) is the object
  // and 63 arrays, the deepest that is still copied, and nested(65) is the first one refused. The
  // depth must be at least 1.
  auto nested = [](int depth) {
    return R"({"serialNumber": "5", "hostname": "KASSA-5", "x": )" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    // Compared in order: where both faults occur, the bad bytes are reported before the depth.
    std::vector<ProblemKind> kinds;
    // Whether the one-line JSON is present; an empty json() marks a record that could not be
    // copied. Bad bytes alone do not prevent the copy, while depth and a number beyond a double
    // do.
    bool copied;
    const char* reason;  // the start of the first reason
  } cases[] = {
      {"64 levels", nested(64), {}, true, ""},
      {"65 levels", nested(65), {ProblemKind::kTooDeep}, false,
       "вложенность глубже 64 уровней (65): запись не скопирована в registers.json"},
      {"9990 levels", nested(9990), {ProblemKind::kTooDeep}, false, "вложенность глубже 64 уровней (9990)"},
      {"a number beyond a double", R"({"serialNumber": "5", "hostname": "KASSA-5", "n": 1e400})",
       {ProblemKind::kNotCopyable}, false, "запись не скопирована в registers.json: "},
      {"a long integer is a double", R"({"serialNumber": "5", "hostname": "KASSA-5", "n": 123456789012345678901234567890})",
       {}, true, ""},
      {"Windows-1251", "{\"serialNumber\": \"5\", \"hostname\": \"KASSA-5\", \"address\": \"\xE3. \xCC\xEE\xF1\xEA\xE2\xE0\"}",
       {ProblemKind::kNotUtf8}, true,
       "текст не в UTF-8: байт 0xE3 (смещение 57) и другие такие байты прочитаны как знак «\uFFFD»"},
      {"both", "{\"serialNumber\": \"5\", \"hostname\": \"KASSA-5\", \"\xFF\": " + std::string(70, '[') +
                   std::string(70, ']') + "}",
       {ProblemKind::kNotUtf8, ProblemKind::kTooDeep}, false, "текст не в UTF-8: байт 0xFF (смещение 46)"},
  };
  // Offsets in the reasons count bytes from 0. In the Windows-1251 row the text before the address
  // value is 57 bytes long, so its first byte 0xE3 is at 57.
  for (const auto& c : cases) {
    const Loaded r = ParseRecord("date/5.json", c.text);
    // The record is dereferenced in the following checks, so the test must stop here without one.
    ASSERT_TRUE(r.record) << c.name;
    EXPECT_EQ(r.record->text(kSerial), "5") << c.name;
    EXPECT_EQ(r.record->text(kHostname), "KASSA-5") << c.name;
    EXPECT_EQ(!r.record->json().empty(), c.copied) << c.name;
    std::vector<ProblemKind> kinds;
    for (const Problem& p : r.problems) {
      kinds.push_back(p.kind);
      EXPECT_EQ(p.path, "date/5.json");
      EXPECT_TRUE(RecordCounts(p.kind)) << c.name;
    }
    EXPECT_EQ(kinds, c.kinds) << c.name;
    // Rows without problems have no first reason to compare.
    if (!r.problems.empty()) {
      EXPECT_EQ(r.problems[0].reason.rfind(c.reason, 0), 0u) << r.problems[0].reason;
    }
  }
  // Each of the two bad bytes becomes its own replacement character, and the valid characters
  // between them are kept.
  EXPECT_EQ(ParseRecord("date/5.json", "{\"serialNumber\": \"5\", \"address\": \"\xE3. \xCC\"}")
                .record->text(kAddress),
            "\uFFFD. \uFFFD");
}

// A value of the wrong type reads like a missing key, with no problem reported. Only the serial
// number is indispensable, so the record still counts.
TEST(ParseRecord, KeysOfOtherTypesReadAsEmptyAndTheRecordStillCounts) {
  const Loaded r = ParseRecord("date/7.json", R"({"serialNumber": "7", "hostname": null, "modelName": 5,
      "organizationName": {"name": "x"}, "RNM": ["1"], "INN": true, "address": "ул. Ленина\u0000, 1",
      "current_time": "2025-06-01 10:00:00", "serialNumber": "0007", "extra": 1e300})");
  ASSERT_TRUE(r.record);
  EXPECT_TRUE(r.problems.empty());
  const Record& rec = *r.record;
  EXPECT_EQ(rec.text(kSerial), "0007");  // a repeated key: the last one counts
  for (Field f : {kHostname, kModel, kOrganization, kRnm, kInn, kFnEnd, kLicences}) EXPECT_EQ(rec.text(f), "");
  // The zero character is appended on its own because a string built from a plain literal would
  // end at it; the field text must keep what follows.
  EXPECT_EQ(rec.text(kAddress), std::string("ул. Ленина") + '\0' + ", 1");
  EXPECT_EQ(rec.moment, ParseDateTime("2025-06-01 10:00:00")->moment());
  // the record as read, on one line, by the project's writer
  EXPECT_EQ(rec.json().find('\n'), std::string::npos);
  EXPECT_NE(rec.json().find(R"("organizationName": {"name": "x"})"), std::string::npos) << rec.json();
  // The writer's own spelling of a number is expected, not the source's: 1e300 comes out as
  // 1e+300.
  EXPECT_NE(rec.json().find(R"("extra": 1e+300})"), std::string::npos) << rec.json();
}

// Read without a tree, a record gives what the parsed tree gives: its texts are those of
// the last member with each field's key (empty unless a text), and its one-line form is
// the writer's text of the tree without line breaks and indentation.
TEST(ParseRecord, ReadsAsTheParsedTreeWouldGive) {
  // The texts aim at places where a reader without a tree could differ: empty and nested
  // containers, numbers at the edges of their range, escapes and lone surrogates, invalid bytes,
  // repeated keys and keys inside nested objects. A nested serialNumber must not stand in for the
  // top-level one.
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
    // The expected form comes from the writer, so a change in its number or escape style changes
    // both sides of the comparison together.
    std::string want = util::json::Marshal(tree).value;
    // Line breaks inside JSON texts are escaped, so a raw one can only be layout. Each pass
    // removes it with the blanks that follow: a brace, a break, four blanks and a quote become a
    // brace and a quote. If nothing but blanks followed, erase would run to the end.
    for (size_t at; (at = want.find('\n')) != std::string::npos;) {
      want.erase(at, want.find_first_not_of(' ', at + 1) - at);
    }
    const Loaded r = ParseRecord("date/1.json", text);
    const util::json::Value* serial = tree.Find("serialNumber");
    // Without a usable serial number the expected result is no record at all, so there is nothing
    // further to compare.
    if (serial == nullptr || serial->string().empty()) {
      EXPECT_FALSE(r.record) << text;
      continue;
    }
    ASSERT_TRUE(r.record) << text;
    const Record& rec = *r.record;
    EXPECT_EQ(rec.json(), want);
    // Goes through the whole Field range by number, so a newly added field is compared without
    // touching this test.
    for (int f = 0; f < kFieldCount; ++f) {
      const util::json::Value* v = tree.Find(FieldKey(static_cast<Field>(f)));
      // With hostname given as "A" and then 5 the result is empty, while modelName as 5 and then
      // "M" gives "M": the last member decides, even when it is no text.
      EXPECT_EQ(rec.text(static_cast<Field>(f)), v != nullptr && v->is_string() ? v->string() : "")
          << FieldKey(static_cast<Field>(f)) << " in " << text;
    }
  }
}

// At least one digit is needed, leading zeros are fine, and the extension is matched in lower case
// and must end the name. Full-width digits do not count as digits.
TEST(IsRecordName, DigitsAndDotJsonOnly) {
  for (const char* yes : {"0.json", "0012345678.json"}) EXPECT_TRUE(IsRecordName(yes)) << yes;
  for (const char* no : {".json", "12a.json", "12.34.json", "123.JSON", "123.json.tmp", "workstation.json", "123",
                         "-1.json", "１２.json"}) {
    EXPECT_FALSE(IsRecordName(no)) << no;
  }
}

}  // namespace
}  // namespace report
