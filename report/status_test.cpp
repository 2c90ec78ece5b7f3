#include "report/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report/test_records.h"

namespace report {
namespace {

using ::testing::ElementsAreArray;
using testing::MakeRecord;
using testing::MakeRegister;

TEST(Assess, StatusAndReasonsByTheRules) {
  const Day today = ParseDate("2025-06-10").value();
  struct Case {
    const char* name;
    const char* fn_end;
    const char* licenses;
    const char* current_time;
    Status status;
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
      {"unreadable texts count for nothing", "скоро", "Подписка навсегда", "давно", Status::kOk, {}},
  };
  for (const auto& c : cases) {
    const Register reg =
        MakeRegister({{"dateTime_end", c.fn_end}, {"licenses", c.licenses}, {"current_time", c.current_time}});
    const Assessment a = Assess(reg, today, Limits{});
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_THAT(a.reasons, ElementsAreArray(c.reasons)) << c.name;
  }
}

TEST(Assess, CountdownsAndLimitsFromTheOptions) {
  const Register reg = MakeRegister({{"dateTime_end", "2025-07-01 00:00:00"},
                                     {"licenses", "Подписка до 3 квартала 2025 года"},
                                     {"current_time", "2025-06-08 10:00:00"}});
  const Day today = ParseDate("2025-06-10").value();
  const Assessment a = Assess(reg, today, Limits{});
  EXPECT_EQ(a.fn_days_left, 21);
  EXPECT_EQ(a.subscription_days_left, 112);
  EXPECT_EQ(a.data_age_days, 2);
  EXPECT_EQ(a.status, Status::kWarning);
  EXPECT_EQ(Assess(reg, today, Limits{.warn_days = 20, .crit_days = 7, .stale_days = 7}).status, Status::kOk);
  EXPECT_EQ(Assess(reg, today, Limits{.warn_days = 30, .crit_days = 21, .stale_days = 7}).status, Status::kCritical);
  EXPECT_EQ(Assess(reg, today, Limits{.warn_days = 0, .crit_days = 0, .stale_days = 1}).reasons,
            std::vector<std::string>{"нет свежих данных 2 дн."});
}

TEST(Assess, ARegisterSeenOnSeveralWorkstationsNeedsAttention) {
  FleetBuilder b;
  b.Add(MakeRecord({{"hostname", "KASSA-1"}, {"current_time", "2025-06-09 10:00:00"}}, "a/1.json"));
  b.Add(MakeRecord({{"hostname", "KASSA-2"}, {"current_time", "2025-06-10 09:00:00"}}, "b/1.json"));
  const Assessment a = Assess(b.Take().at(0), ParseDate("2025-06-10").value(), Limits{});
  EXPECT_EQ(a.status, Status::kWarning);
  EXPECT_EQ(a.reasons, std::vector<std::string>{"на нескольких рабочих станциях: KASSA-2, KASSA-1"});
}

}  // namespace
}  // namespace report
