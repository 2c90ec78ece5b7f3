/*
 * Checks Assess on registers built in memory, with the day given explicitly so that no result
 * depends on the clock. The first test goes through the rules as a table of texts, statuses and
 * reasons; the next two look at the numbers, the limits and the flags. The last two bring several
 * records together with FleetBuilder, because being on several hosts or having copies is a
 * property of the register and not of one record.
 */
#include "report/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/platform/fs.h"
#include "report/test_records.h"

namespace report {
namespace {

using ::testing::ElementsAreArray;
using testing::MakeRecord;
using testing::MakeRegister;

TEST(Assess, StatusAndReasonsByTheRules) {
  // The countdowns in the table start here: 2025-07-11 is 31 days away and 2025-07-10 is 30, the
  // two sides of the default warning limit.
  const Day today = ParseDate("2025-06-10").value();
  struct Case {
    const char* name;
    // Given with or without a time of day; only the date counts. An empty text gives a reason with
    // nothing quoted.
    std::string fn_end;
    // A subscription runs to the last day of its quarter: the 2nd of 2025 ends on 2025-06-30, 20
    // days ahead, and the 1st ended on 2025-03-31, 71 days ago.
    std::string licenses;
    // Age is the difference of dates, not of hours: 2025-06-03 23:59:59 is 7 days old and still
    // fresh. 2017-01-01 is the first date believed, hence 3082 days and not an unknown time.
    std::string current_time;
    Status status;
    // In the order Assess gives them, not that of urgency: countdowns first, then stale data, then
    // what could not be read.
    std::vector<std::string> reasons;
  } cases[] = {
      {"all far", "2026-06-01 00:00:00", "Подписка до 4 квартала 2027 года", "2025-06-10 08:00:00", Status::kOk, {}},
      {"FN in 31 days", "2025-07-11 00:00:00", "", "2025-06-10 08:00:00", Status::kOk, {}},
      {"FN in 30 days", "2025-07-10 00:00:00", "", "2025-06-10 08:00:00", Status::kWarning,
       {"ФН истекает через 30 дн."}},
      {"FN in 8 days", "2025-06-18", "", "2025-06-10 08:00:00", Status::kWarning, {"ФН истекает через 8 дн."}},
      {"FN in 7 days", "2025-06-17", "", "2025-06-10 08:00:00", Status::kCritical, {"ФН истекает через 7 дн."}},
      {"FN today", "2025-06-10 00:00:00", "", "2025-06-10 08:00:00", Status::kCritical, {"ФН истекает сегодня"}},
      {"FN expired", "2025-06-07 00:00:00", "", "2025-06-10 08:00:00", Status::kCritical, {"ФН истёк 3 дн. назад"}},
      {"subscription ends in 20 days", "2026-06-01", "Подписка до 2 квартала 2025 года", "2025-06-10 08:00:00",
       Status::kWarning, {"подписка истекает через 20 дн."}},
      {"subscription ended", "2026-06-01", "Подписка до 1 квартала 2025 года", "2025-06-10 08:00:00",
       Status::kCritical, {"подписка истекла 71 дн. назад"}},
      {"data 7 days old", "2026-06-01", "", "2025-06-03 23:59:59", Status::kOk, {}},
      {"data 12 days old", "2026-06-01", "", "2025-05-29 10:00:00", Status::kWarning, {"нет свежих данных 12 дн."}},
      {"everything at once", "2025-06-01", "Подписка до 2 квартала 2025 года", "2025-05-01 10:00:00",
       Status::kCritical,
       {"ФН истёк 9 дн. назад", "подписка истекает через 20 дн.", "нет свежих данных 40 дн."}},
      // what cannot be read is not fine
      {"nothing readable", "скоро", "Подписка навсегда", "давно", Status::kWarning,
       {"срок ФН неизвестен: «скоро»", "время данных неизвестно: «давно»"}},
      {"no FN end date", "", "", "2025-06-10 08:00:00", Status::kWarning, {"срок ФН неизвестен"}},
      {"no time of data", "2026-06-01", "", "", Status::kWarning, {"время данных неизвестно"}},
      {"another form of time", "2026-06-01", "", "17.12.2026 10:00:00", Status::kWarning,
       {"время данных неизвестно: «17.12.2026 10:00:00»"}},
      {"a long text is quoted in part", "2026-06-01", "", std::string(50, 'x') + "ё", Status::kWarning,
       {"время данных неизвестно: «" + std::string(40, 'x') + "…»"}},
      {"blanks around the dates", " 2026-12-20 10:00:00", " Подписка до 4 квартала 2027 года\t",
       "2025-06-10 08:00:00\r\n", Status::kOk, {}},
      {"an expired FN comes first", "2025-06-01", "", "давно", Status::kCritical,
       {"ФН истёк 9 дн. назад", "время данных неизвестно: «давно»"}},
      // clocks
      {"time in the future", "2026-06-01", "", "2030-01-01 10:00:00", Status::kWarning,
       {"время данных в будущем: «2030-01-01 10:00:00»"}},
      {"tomorrow (a clock a little ahead)", "2026-06-01", "", "2025-06-11 23:00:00", Status::kOk, {}},
      {"before the FN era (a reset clock)", "2026-06-01", "", "2000-01-01 00:00:00", Status::kWarning,
       {"время данных раньше 2017 года: «2000-01-01 00:00:00»"}},
      {"the first day of the era", "2026-06-01", "", "2017-01-01 00:00:00", Status::kWarning,
       {"нет свежих данных 3082 дн."}},
  };
  for (const auto& c : cases) {
    const Register reg =
        MakeRegister({{"dateTime_end", c.fn_end}, {"licenses", c.licenses}, {"current_time", c.current_time}});
    // The default limits: 30 days for a warning, 7 for critical, 7 for stale data.
    const Assessment a = Assess(reg, today, Limits{});
    EXPECT_EQ(a.status, c.status) << c.name;
    // Compares order and number as well, so an empty list demands that there be no reason at all.
    EXPECT_THAT(a.reasons, ElementsAreArray(c.reasons)) << c.name;
  }
}

TEST(Assess, CountdownsAndLimitsFromTheOptions) {
  // 20 days to the end of June and one more make 21 for the FN; the 3rd quarter ends on
  // 2025-09-30, which is 112 days away.
  const Register reg = MakeRegister({{"dateTime_end", "2025-07-01 00:00:00"},
                                     {"licenses", "Подписка до 3 квартала 2025 года"},
                                     {"current_time", "2025-06-08 10:00:00"}});
  const Day today = ParseDate("2025-06-10").value();
  const Assessment a = Assess(reg, today, Limits{});
  EXPECT_EQ(a.fn_days_left, 21);
  EXPECT_EQ(a.subscription_days_left, 112);
  EXPECT_EQ(a.data_age_days, 2);
  EXPECT_EQ(a.status, Status::kWarning);
  // 21 is just over the limit of 20, so nothing applies; in the next line crit_days equals the 21
  // days left, and the limit itself is included.
  EXPECT_EQ(Assess(reg, today, Limits{.warn_days = 20, .crit_days = 7, .stale_days = 7}).status, Status::kOk);
  EXPECT_EQ(Assess(reg, today, Limits{.warn_days = 30, .crit_days = 21, .stale_days = 7}).status, Status::kCritical);
  // Zero limits silence both countdowns, as neither has reached its last day; data 2 days old
  // against a limit of 1 leaves the one reason.
  EXPECT_EQ(Assess(reg, today, Limits{.warn_days = 0, .crit_days = 0, .stale_days = 1}).reasons,
            std::vector<std::string>{"нет свежих данных 2 дн."});
}

// What the record leaves unknown is told apart, for the counts of the check and for
// other programs; no data age is ever negative.
TEST(Assess, WhatIsUnknownIsFlagged) {
  struct Case {
    const char* name;
    // A value that is no string, such as a number or null, counts as missing. So "licenses": 5
    // raises no flag, while a text in no known form does.
    const char* json;  // the record's keys after the serial number
    bool fn_end_unknown, time_unknown, time_in_future, licences_unrecognised;
    // No value means that the age can't be told, which differs from 0, the age of today's data and
    // of tomorrow's.
    std::optional<int64_t> data_age_days;
  } cases[] = {
      {"all known", R"("dateTime_end": "2026-01-01 00:00:00", "current_time": "2025-06-09 10:00:00")", false, false,
       false, false, 1},
      {"no keys at all (no subscription is normal)", "", true, true, false, false, std::nullopt},
      {"keys of other types", R"("dateTime_end": 20261220, "current_time": null, "licenses": 5)", true, true, false,
       false, std::nullopt},
      {"a subscription in no known form", R"("dateTime_end": "2026-01-01", "current_time": "2025-06-10 08:00:00",
         "licenses": "Лицензия до 2026")", false, false, false, true, 0},
      {"tomorrow", R"("dateTime_end": "2026-01-01", "current_time": "2025-06-11 23:59:59")", false, false, false,
       false, 0},
      {"the future", R"("dateTime_end": "2026-01-01", "current_time": "2025-06-12 00:00:00")", false, false, true,
       false, std::nullopt},
      {"before 2017", R"("dateTime_end": "2026-01-01", "current_time": "2016-12-31 23:59:59")", false, true, false,
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The comma is added only when keys follow: an empty `json` gives {"serialNumber": "1"}, which
    // must stay valid JSON for the parser.
    const std::string text = std::string(R"({"serialNumber": "1")") + (*c.json ? ", " : "") + c.json + "}";
    // The builder and Assess get the same day. The expected ages place it at 2025-06-10: the 9th
    // is 1 day old, the 11th is still accepted and the 12th is the future.
    FleetBuilder b(testing::kToday);
    b.Add(std::move(ParseRecord("date/1.json", text).record.value()));
    // One record makes one register. The result holds its own strings and numbers, so it outlives
    // the temporary list from Take.
    const Assessment a = Assess(b.Take().at(0), testing::kToday, Limits{});
    EXPECT_EQ(a.fn_end_unknown, c.fn_end_unknown) << c.name;
    EXPECT_EQ(a.time_unknown, c.time_unknown) << c.name;
    EXPECT_EQ(a.time_in_future, c.time_in_future) << c.name;
    EXPECT_EQ(a.licences_unrecognised, c.licences_unrecognised) << c.name;
    // Compares optionals, so a missing age is not taken for 0.
    EXPECT_EQ(a.data_age_days, c.data_age_days) << c.name;
    // a subscription text in no known form leaves the status as it is
    if (std::string_view(c.name) == "a subscription in no known form") {
      // The FN end is far off and the data is of today, so nothing but the subscription text could
      // have raised the status.
      EXPECT_EQ(a.status, Status::kOk);
    }
  }
}

TEST(Assess, ARegisterSeenOnSeveralWorkstationsNeedsAttention) {
  FleetBuilder b(testing::kToday);
  // Neither record names a serial number, so both get the same one and fall into one register.
  b.Add(MakeRecord({{"hostname", "KASSA-1"}, {"current_time", "2025-06-09 10:00:00"}}, "a/1.json"));
  b.Add(MakeRecord({{"hostname", "KASSA-2"}, {"current_time", "2025-06-10 09:00:00"}}, "b/1.json"));
  const Assessment a = Assess(b.Take().at(0), ParseDate("2025-06-10").value(), Limits{});
  EXPECT_EQ(a.status, Status::kWarning);
  // KASSA-2 comes first although it was added second: its record is the later one.
  EXPECT_EQ(a.reasons, std::vector<std::string>{"на нескольких рабочих станциях: KASSA-2, KASSA-1"});
}

TEST(Assess, CopiesAsRecentAsTheCurrentRecordNeedAttentionOlderOnesDoNot) {
  // The first time equals that of the current record, the second is nine days older; only the
  // first makes the copy count.
  for (const char* copy_time : {"2025-06-10 08:00:00", "2025-06-01 08:00:00"}) {
    FleetBuilder b(testing::kToday);
    b.Add(MakeRecord({{"hostname", "MAG"}, {"current_time", "2025-06-10 08:00:00"}},
                     platform::JoinPath(platform::JoinPath("MAG001", "date"), "1.json")));
    // The host differs only in case and must pass for the same workstation, otherwise the reason
    // about several workstations would appear as well.
    b.Add(MakeRecord({{"hostname", "mag"}, {"current_time", copy_time}},
                     platform::JoinPath(platform::JoinPath("MAG150", "date"), "1.json")));
    const Register reg = b.Take().at(0);
    const Assessment a = Assess(reg, testing::kToday, Limits{});
    // The copy is listed among the other paths in both rounds, whatever its time.
    EXPECT_EQ(reg.other_paths.size(), 1u);
    if (reg.same_time_copies) {
      EXPECT_EQ(a.status, Status::kWarning);
      // The reason names the folders, not the files, with the copy's folder after that of the
      // record added first.
      EXPECT_EQ(a.reasons, std::vector<std::string>{"одна ККТ в разных папках: " +
                                                    platform::JoinPath("MAG001", "date") + ", " +
                                                    platform::JoinPath("MAG150", "date")});
    } else {
      // An older copy is normal after a folder was copied: no reason, and its age doesn't count,
      // since the current record is of today.
      EXPECT_EQ(a.status, Status::kOk) << copy_time;
      EXPECT_TRUE(a.reasons.empty());
    }
    // Ties each branch above to its time; without this, both rounds could take the same branch and
    // still pass.
    EXPECT_EQ(reg.same_time_copies, std::string_view(copy_time) == "2025-06-10 08:00:00");
  }
}

}  // namespace
}  // namespace report
