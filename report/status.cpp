#include "report/status.h"

#include <fmt/format.h>

namespace report {

std::string_view StatusName(Status status) {
  switch (status) {
    case Status::kCritical: return "critical";
    case Status::kWarning: return "warning";
    case Status::kOk: return "ok";
  }
  return "";
}

std::string_view StatusText(Status status) {
  switch (status) {
    case Status::kCritical: return "критично";
    case Status::kWarning: return "внимание";
    case Status::kOk: return "в норме";
  }
  return "";
}

namespace {

// "ФН истекает через 5 дн.", "ФН истекает сегодня", "ФН истёк 3 дн. назад".
std::string EndText(std::string_view what, std::string_view ended, int64_t days_left) {
  if (days_left > 0) return fmt::format("{} истекает через {} дн.", what, days_left);
  if (days_left == 0) return fmt::format("{} истекает сегодня", what);
  return fmt::format("{} {} {} дн. назад", what, ended, -days_left);
}

void Raise(Status& status, Status to) {
  if (to < status) status = to;
}

}  // namespace

Assessment Assess(const Register& reg, Day today, const Limits& limits) {
  const Record& r = reg.current();
  Assessment a;
  a.fn_end = DatePart(r.text(kFnEnd));
  if (a.fn_end) a.fn_days_left = *a.fn_end - today;
  a.subscription_end = SubscriptionEnd(r.text(kLicences));
  if (a.subscription_end) a.subscription_days_left = *a.subscription_end - today;
  if (const auto seen = DatePart(r.text(kCurrentTime))) a.data_age_days = today - *seen;

  auto countdown = [&](const std::optional<int64_t>& left, std::string_view what, std::string_view ended) {
    if (!left || (*left > limits.warn_days && *left > limits.crit_days)) return;
    Raise(a.status, *left <= limits.crit_days ? Status::kCritical : Status::kWarning);
    a.reasons.push_back(EndText(what, ended, *left));
  };
  countdown(a.fn_days_left, "ФН", "истёк");
  countdown(a.subscription_days_left, "подписка", "истекла");
  if (a.data_age_days && *a.data_age_days > limits.stale_days) {
    Raise(a.status, Status::kWarning);
    a.reasons.push_back(fmt::format("нет свежих данных {} дн.", *a.data_age_days));
  }
  if (reg.hosts.size() > 1) {
    Raise(a.status, Status::kWarning);
    std::string names;
    for (const Record& h : reg.hosts) {
      if (!names.empty()) names += ", ";
      names += h.text(kHostname).empty() ? "(без имени)" : h.text(kHostname);
    }
    a.reasons.push_back(fmt::format("на нескольких рабочих станциях: {}", names));
  }
  return a;
}

}  // namespace report
