/*
 * Takes registers from JSON keys through the fleet builder, the assessment and DetectChanges, and
 * compares the events with a table of expected ones. Plain gives the keys of a register with
 * nothing wrong, and each case lists only the keys that differ from it, before and now. ReportOf
 * makes a report of each side; the first becomes the known state, the second is compared with it.
 * The same loop checks that a row's digest agrees with its state's and differs when the state
 * does. A second test takes several registers to check the order of events across serial numbers.
 */
#include "report/changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/test_records.h"

namespace report {
namespace {

using testing::kToday;
using Keys = std::vector<std::pair<std::string, std::string>>;

// The records of one register, as the fleet would hold them at a run; none: no record.
struct Fleet {
  std::vector<Keys> records;
};

// A register that is fine on kToday: data from yesterday, a distant FN end.
Keys Plain(Keys keys) {
  Keys all = {{"hostname", "KASSA-1"},         {"current_time", "2025-06-09 10:00:00"},
              {"fn_serial", "9960440300001"},  {"RNM", "0000000001012345"},
              {"INN", "7701234567"},           {"organizationName", "ООО «Ромашка»"},
              {"address", "Москва, ул. Ленина, 1"}, {"ofdName", "ОФД-1"},
              {"ffdVersion", "1.2"},            {"bootVersion", "2024-01-15"}};
  // A key that has a default here replaces it in place; any other, such as dateTime_end or
  // licenses, is appended. ReportOf has its own values for those two and sets the keys given here
  // after them, so the case's value wins.
  for (auto& [k, v] : keys) {
    bool set = false;
    for (auto& [ak, av] : all) {
      // The comma joins both assignments into the one statement that the if governs.
      if (ak == k) av = v, set = true;
    }
    if (!set) all.emplace_back(k, v);
  }
  return all;
}

// Each element of records is one record, not one register: all get the same serial number unless a
// key overrides it, and only the folder in the path (r0, r1) tells them apart. Two elements
// therefore make one register seen twice, as the case with two hosts needs.
Report ReportOf(const std::vector<Keys>& records) {
  Report report;
  report.today = kToday;
  // An empty report still carries the day, which DetectChanges puts on the kGone events.
  if (records.empty()) return report;
  FleetBuilder b(kToday);
  int n = 0;
  for (const Keys& keys : records) {
    const std::string json = [&] {
      util::json::Value v = util::json::Value::EmptyObject();
      v.Set("serialNumber", "0012345678");
      v.Set("modelName", "ШТРИХ-М-01Ф");
      v.Set("dateTime_end", "2026-06-01 00:00:00");
      v.Set("licenses", "Подписка до 4 квартала 2027 года");
      for (const auto& [k, value] : keys) v.Set(k, value);
      return util::json::Marshal(v).value;
    }();
    b.Add(std::move(ParseRecord("r" + std::to_string(n++) + "/0012345678.json", json).record.value()));
  }
  for (Register& reg : b.Take()) {
    // Assessed in a statement of its own because reg must not be read once it has been moved into
    // the report.
    const Assessment a = Assess(reg, kToday, report.limits);
    report.Add(std::move(reg), a);
  }
  return report;
}

// Only what varies between the events of one case; serial number, host and day are the same for
// them all and are checked apart.
struct Expected {
  EventKind kind;
  std::string old_value;
  std::string new_value;
};

// An empty list means no register at all, not one with empty fields. gone_before takes effect only
// where before has a record, since it is set on the entry made from it.
struct Case {
  const char* name;
  std::vector<Keys> before;  // empty: never seen
  bool gone_before;          // it had no record at the last run
  std::vector<Keys> now;     // empty: no record now
  std::vector<Expected> events;
  // The host of now, except for a register that is gone, whose events carry the last known one.
  std::string host = "KASSA-1";  // of every event
};

TEST(DetectChanges, EventsByKind) {
  // Some cases expect kStatusChanged beside the change they are about, because the status is
  // assessed from the same fields: an FN end of 2025-06-12 makes it critical, data from 2025-06-01
  // makes it a warning. The events of a case must be listed in the order of EventKind, since they
  // share one serial number and the sort then goes by kind.
  const std::vector<Case> cases = {
      {"as it was", {Plain({})}, false, {Plain({})}, {}},
      {"nothing changed but the data's time", {Plain({})}, false,
       {Plain({{"current_time", "2025-06-10 08:00:00"}})}, {}},
      {"new", {}, false, {Plain({})}, {{EventKind::kNew, "", "KASSA-1"}}},
      {"fn replaced, its end date with it",
       {Plain({})}, false,
       {Plain({{"fn_serial", "9960440300002"}, {"dateTime_end", "2028-06-01 00:00:00"}})},
       {{EventKind::kFnReplaced, "9960440300001", "9960440300002"}}},
      {"fn end changed", {Plain({})}, false, {Plain({{"dateTime_end", "2027-01-01 00:00:00"}})},
       {{EventKind::kFnEndChanged, "2026-06-01", "2027-01-01"}}},
      {"fn end no longer readable", {Plain({})}, false, {Plain({{"dateTime_end", "скоро"}})},
       {{EventKind::kFnEndChanged, "2026-06-01", "скоро"}, {EventKind::kStatusChanged, "ok", "warning"}}},
      {"reregistered", {Plain({})}, false, {Plain({{"RNM", "0000000002012345"}})},
       {{EventKind::kReregistered, "0000000001012345", "0000000002012345"}}},
      {"owner: inn", {Plain({})}, false, {Plain({{"INN", "7707654321"}})},
       {{EventKind::kOwnerChanged, "7701234567 ООО «Ромашка»", "7707654321 ООО «Ромашка»"}}},
      {"owner: organisation", {Plain({})}, false, {Plain({{"organizationName", "ООО «Лютик»"}})},
       {{EventKind::kOwnerChanged, "7701234567 ООО «Ромашка»", "7701234567 ООО «Лютик»"}}},
      {"address", {Plain({})}, false, {Plain({{"address", "Тверь"}})},
       {{EventKind::kAddressChanged, "Москва, ул. Ленина, 1", "Тверь"}}},
      {"ofd", {Plain({})}, false, {Plain({{"ofdName", "ОФД-2"}})}, {{EventKind::kOfdChanged, "ОФД-1", "ОФД-2"}}},
      {"firmware", {Plain({})}, false, {Plain({{"bootVersion", "2025-03-01"}})},
       {{EventKind::kFirmwareChanged, "2024-01-15", "2025-03-01"}}},
      {"ffd", {Plain({})}, false, {Plain({{"ffdVersion", "1.05"}})}, {{EventKind::kFfdChanged, "1.2", "1.05"}}},
      {"licences", {Plain({})}, false, {Plain({{"licenses", "Подписка до 1 квартала 2028 года"}})},
       {{EventKind::kLicencesChanged, "Подписка до 4 квартала 2027 года", "Подписка до 1 квартала 2028 года"}}},
      {"moved", {Plain({})}, false, {Plain({{"hostname", "KASSA-2"}})}, {{EventKind::kMoved, "KASSA-1", "KASSA-2"}},
       "KASSA-2"},
      {"the name's letter case is no move",
       {Plain({{"hostname", "касса-Й"}})}, false, {Plain({{"hostname", "КАССА-й"}})}, {}, "КАССА-й"},
      {"status worse", {Plain({})}, false, {Plain({{"dateTime_end", "2025-06-12 00:00:00"}})},
       {{EventKind::kFnEndChanged, "2026-06-01", "2025-06-12"}, {EventKind::kStatusChanged, "ok", "critical"}}},
      {"status better", {Plain({{"dateTime_end", "2025-06-12 00:00:00"}})}, false, {Plain({})},
       {{EventKind::kFnEndChanged, "2025-06-12", "2026-06-01"}, {EventKind::kStatusChanged, "critical", "ok"}}},
      {"stale", {Plain({})}, false, {Plain({{"current_time", "2025-06-01 10:00:00"}})},
       {{EventKind::kStatusChanged, "ok", "warning"},
        {EventKind::kStale, "2025-06-09 10:00:00", "2025-06-01 10:00:00"}}},
      {"fresh", {Plain({{"current_time", "2025-06-01 10:00:00"}})}, false, {Plain({})},
       {{EventKind::kStatusChanged, "warning", "ok"},
        {EventKind::kFresh, "2025-06-01 10:00:00", "2025-06-09 10:00:00"}}},
      {"gone", {Plain({})}, false, {}, {{EventKind::kGone, "KASSA-1", ""}}},
      {"gone is told once", {Plain({})}, true, {}, {}},
      {"back", {Plain({})}, true, {Plain({})}, {{EventKind::kBack, "", "KASSA-1"}}},
      {"back elsewhere with a new FN",
       {Plain({})}, true, {Plain({{"hostname", "KASSA-9"}, {"fn_serial", "9960440300002"}})},
       {{EventKind::kFnReplaced, "9960440300001", "9960440300002"},
        {EventKind::kMoved, "KASSA-1", "KASSA-9"},
        {EventKind::kBack, "", "KASSA-9"}},
       "KASSA-9"},
      {"several changes at once",
       {Plain({})}, false,
       {Plain({{"hostname", "KASSA-2"}, {"RNM", "0000000002012345"}, {"INN", "7707654321"},
               {"ofdName", "ОФД-2"}})},
       {{EventKind::kReregistered, "0000000001012345", "0000000002012345"},
        {EventKind::kOwnerChanged, "7701234567 ООО «Ромашка»", "7707654321 ООО «Ромашка»"},
        {EventKind::kOfdChanged, "ОФД-1", "ОФД-2"},
        {EventKind::kMoved, "KASSA-1", "KASSA-2"}},
       "KASSA-2"},
      // two workstations: the latest record is the register's; being on two is a warning
      {"seen on two hosts: the current one counts",
       {Plain({})}, false,
       {Plain({{"current_time", "2025-06-08 10:00:00"}}),
        Plain({{"hostname", "KASSA-2"}, {"current_time", "2025-06-10 07:00:00"}, {"ofdName", "ОФД-2"}})},
       {{EventKind::kOfdChanged, "ОФД-1", "ОФД-2"},
        {EventKind::kMoved, "KASSA-1", "KASSA-2"},
        {EventKind::kStatusChanged, "ok", "warning"}},
       "KASSA-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays empty where the case has no record before, which is what makes DetectChanges tell
    // kNew.
    std::unordered_map<std::string, KnownRegister> known;
    const Report before = ReportOf(c.before);
    for (const Row& row : before.rows) {
      KnownRegister& k = known[std::string(row.reg->current().text(kSerial))];
      k.state = std::make_shared<RegisterState>(StateOf(row, before.limits));
      k.gone = c.gone_before;
      // The digest check needs a row now, for at(0) below, and a register that was not gone: one
      // that was is compared in full whatever its digest.
      if (c.gone_before || c.now.empty()) continue;
      // a register as it was is told by its digest alone, its state left unread (as
      // Known() gives it; the run reads the states of the others)
      std::unordered_map<std::string, KnownRegister> by_digest = {{"0012345678", {}}};
      // Only the hash is filled in and the state stays null. Were the digest not enough, the row
      // would be compared with an empty state and give a string of events, so an empty result
      // proves the shortcut was taken.
      by_digest.begin()->second.hash = StateHash(*k.state);
      const Report now = ReportOf(c.now);
      // A register with another digest is left to the full comparison below, since this map has no
      // state to compare it with.
      if (by_digest.begin()->second.hash == StateHash(now.rows.at(0), now.limits)) {
        EXPECT_TRUE(DetectChanges(by_digest, now).empty());
      }
    }
    const Report now = ReportOf(c.now);
    // a row's digest is its state's, and a register that changed (more than its data
    // time) has another one
    for (const Row& row : now.rows) {
      // Fails when a field is added, dropped or moved in only one of the two overloads.
      EXPECT_EQ(StateHash(row, now.limits), StateHash(StateOf(row, now.limits)));
      for (const auto& [serial, k] : known) {
        RegisterState was = *k.state, is = StateOf(row, now.limits);
        // The digest leaves the data time out, so it is blanked in both copies. Otherwise the case
        // with only a newer time, 2025-06-10 08:00:00 after 2025-06-09 10:00:00, would have
        // unequal states and equal digests.
        was.current_time = is.current_time = "";
        // Tests both directions: equal states must have equal digests, and the unequal ones of
        // this table must not collide. The second cannot be promised for every pair of states, so
        // a new case could in principle fail here by chance.
        EXPECT_EQ(was == is, StateHash(*k.state) == StateHash(row, now.limits));
      }
    }
    // The known hash was left at 0, which no digest equals, so every case goes through the
    // comparison of states, even the one where nothing changed. No hashes are passed, so the row's
    // digest is made inside.
    std::vector<Event> events = DetectChanges(known, now);
    // Must stop here on a mismatch, because the loop below indexes both lists with the same i. It
    // ends the whole test, so the cases after a failing one are not run.
    ASSERT_EQ(events.size(), c.events.size());
    for (size_t i = 0; i < events.size(); ++i) {
      SCOPED_TRACE(EventKindName(c.events[i].kind));
      EXPECT_EQ(events[i].kind, c.events[i].kind);
      EXPECT_EQ(events[i].old_value, c.events[i].old_value);
      EXPECT_EQ(events[i].new_value, c.events[i].new_value);
      EXPECT_EQ(events[i].serial, "0012345678");
      EXPECT_EQ(events[i].hostname, c.host);
      EXPECT_EQ(events[i].day, kToday);
    }
  }
}

// Several registers at once: the events ordered by serial number, a register that keeps
// no record among others told as gone.
TEST(DetectChanges, AFleetInSerialOrder) {
  // Neither of these registers is in the report, so a hostname is all their states need: it is the
  // only field a kGone event reads.
  std::unordered_map<std::string, KnownRegister> known;
  for (const char* n : {"2", "3"}) {
    auto state = std::make_shared<RegisterState>();
    state->hostname = std::string("KASSA-") + n;
    known[std::string("000000000") + n].state = state;
  }
  // Gone already, so it must give no event; of the two known registers only 0000000003 is told.
  known["0000000002"].gone = true;
  Report report;
  report.today = kToday;
  // Added in descending order, so the ascending order expected below cannot come from the order of
  // adding.
  for (const char* serial : {"0000000009", "0000000001"}) {
    Register reg = testing::MakeRegister({{"serialNumber", serial}, {"current_time", "2025-06-09 10:00:00"}});
    const Assessment a = Assess(reg, kToday, report.limits);
    report.Add(std::move(reg), a);
  }
  const std::vector<Event> events = DetectChanges(known, report);
  ASSERT_EQ(events.size(), 3u);
  // New, gone, new: sorting by kind first, or listing the gone registers after all the rows, would
  // give another order.
  EXPECT_EQ(events[0].serial, "0000000001");
  EXPECT_EQ(events[0].kind, EventKind::kNew);
  EXPECT_EQ(events[1].serial, "0000000003");
  EXPECT_EQ(events[1].kind, EventKind::kGone);
  EXPECT_EQ(events[1].hostname, "KASSA-3");
  EXPECT_EQ(events[2].serial, "0000000009");
  EXPECT_EQ(events[2].kind, EventKind::kNew);
}

}  // namespace
}  // namespace report
