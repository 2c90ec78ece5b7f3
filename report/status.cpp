/*
 * Turns a register's current record into countdowns, flags, a status and the reasons for it in
 * Russian. Assess starts from ok, and each rule that applies can only make the status more urgent
 * through Raise. The order of the reasons is fixed: countdowns, stale data, what is unknown or in
 * the future, several workstations, copies in other folders. Reasons of the third kind are found
 * early, so they wait in a list of their own.
 */
#include "report/status.h"

#include <fmt/format.h>

#include <algorithm>

#include "pkg/platform/fs.h"
#include "pkg/util/text.h"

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
  // `ended` is passed in because the verb agrees with its subject: "ФН истёк", "подписка истекла".
  // With -3 days left the text says "3 дн. назад".
  if (days_left > 0) return fmt::format("{} истекает через {} дн.", what, days_left);
  if (days_left == 0) return fmt::format("{} истекает сегодня", what);
  return fmt::format("{} {} {} дн. назад", what, ended, -days_left);
}

void Raise(Status& status, Status to) {
  // A smaller value is more urgent, so a warning found after a critical rule changes nothing.
  if (to < status) status = to;
}

// A record's text quoted in a reason: at most 40 characters, so that a reason stays short
// whatever a record holds.
std::string Quoted(std::string_view text) {
  constexpr size_t kMost = 40;
  std::string out = "«";
  size_t pos = 0;
  // Counts characters, not bytes, and copies the bytes of each whole, so a Cyrillic letter is
  // never cut in two.
  for (size_t n = 0; pos < text.size() && n < kMost; ++n) {
    const size_t at = pos;
    util::DecodeUtf8(text, pos);
    out.append(text.substr(at, pos - at));
  }
  // Only when something was left out: a text of exactly 40 characters gets no ellipsis.
  if (pos < text.size()) out += "…";
  return out + "»";
}

}  // namespace

Assessment Assess(const Register& reg, Day today, const Limits& limits) {
  const Record& r = reg.current();
  Assessment a;
  std::vector<std::string> unknown;  // reasons of what the record leaves unknown, said after the countdowns
  auto note = [&](std::string reason) {
    Raise(a.status, Status::kWarning);
    unknown.push_back(std::move(reason));
  };

  if (const auto end = ParseDateTime(r.text(kFnEnd))) {
    a.fn_end = end->day;
    a.fn_days_left = end->day - today;
  } else {
    a.fn_end_unknown = true;
    note(r.text(kFnEnd).empty() ? std::string("срок ФН неизвестен")
                                : "срок ФН неизвестен: " + Quoted(r.text(kFnEnd)));
  }
  if (!r.text(kLicences).empty()) {
    a.subscription_end = SubscriptionEnd(util::TrimSpace(r.text(kLicences)));
    if (a.subscription_end) {
      a.subscription_days_left = *a.subscription_end - today;
    } else {
      // Flag only, with no note, so the status stays as it is.
      a.licences_unrecognised = true;
    }
  }
  const std::string_view seen = r.text(kCurrentTime);
  switch (ClassOf(r.moment, today)) {
    case TimeClass::kKnown:
      // A clock up to a day ahead still counts as known; tomorrow's date would give -1, so the age
      // stops at 0.
      a.data_age_days = std::max<int64_t>(0, today - DayOf(*r.moment));
      break;
    case TimeClass::kFuture:
      a.time_in_future = true;
      note("время данных в будущем: " + Quoted(seen));
      break;
    case TimeClass::kUnknown:
      a.time_unknown = true;
      // A time that was parsed and still counts as unknown is too early to be believed; the reason
      // names the year.
      if (r.moment) {
        note(fmt::format("время данных раньше {} года: {}", YearMonthOf(kFirstPlausibleDay).year, Quoted(seen)));
      } else if (seen.empty()) {
        note("время данных неизвестно");
      } else {
        note("время данных неизвестно: " + Quoted(seen));
      }
      break;
  }

  auto countdown = [&](const std::optional<int64_t>& left, std::string_view what, std::string_view ended) {
    // Both limits are tested, so crit_days may exceed warn_days: with 5 and 10, a countdown of 8
    // is still critical.
    if (!left || (*left > limits.warn_days && *left > limits.crit_days)) return;
    Raise(a.status, *left <= limits.crit_days ? Status::kCritical : Status::kWarning);
    a.reasons.push_back(EndText(what, ended, *left));
  };
  countdown(a.fn_days_left, "ФН", "истёк");
  countdown(a.subscription_days_left, "подписка", "истекла");
  // Strictly more, unlike the countdowns: at the default limit, 7 days is fine and 8 is stale.
  if (a.data_age_days && *a.data_age_days > limits.stale_days) {
    Raise(a.status, Status::kWarning);
    a.reasons.push_back(fmt::format("нет свежих данных {} дн.", *a.data_age_days));
  }
  for (std::string& reason : unknown) a.reasons.push_back(std::move(reason));
  if (reg.hosts.size() > 1) {
    Raise(a.status, Status::kWarning);
    std::string names;
    for (const Record& h : reg.hosts) {
      if (!names.empty()) names += ", ";
      // A host without a name still takes a place in the list, so the reason shows how many there
      // are.
      names += h.text(kHostname).empty() ? "(без имени)" : h.text(kHostname);
    }
    a.reasons.push_back(fmt::format("на нескольких рабочих станциях: {}", names));
  }
  if (reg.same_time_copies) {
    Raise(a.status, Status::kWarning);
    std::string folders;
    for (const std::string& path : reg.same_time_paths) {
      if (!folders.empty()) folders += ", ";
      const std::string dir = platform::DirName(path);
      // A path without a directory part is shown itself, so no entry is blank.
      folders += dir.empty() ? path : dir;
    }
    a.reasons.push_back(fmt::format("одна ККТ в разных папках: {}", folders));
  }
  return a;
}

}  // namespace report
