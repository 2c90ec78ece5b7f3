#include "report/history_run.h"

#include <fmt/format.h>

#include <string_view>
#include <thread>
#include <unordered_set>

namespace report {

util::Result<PendingHistory> OpenHistory(const std::string& path, Day today, int busy_milliseconds) {
  auto opened = HistoryDb::Open(path, busy_milliseconds);
  if (!opened.ok()) return opened.error;
  PendingHistory pending;
  pending.db = std::move(opened.value);
  if (auto err = pending.db->Begin()) return err;
  auto last = pending.db->LastRunDay();
  if (!last.ok()) return last.error;
  pending.last_day = last.value;
  auto known = pending.db->Known();
  if (!known.ok()) return known.error;
  pending.known = std::move(known.value);
  if (auto err = pending.db->LoadPeriod(today, pending.period)) return err;
  return pending;
}

util::Error StartHistory(PendingHistory& pending, Report& report) {
  if (pending.last_day && report.today < *pending.last_day) {
    // the history runs forwards: a look back (--today in the past) is not one of its runs
    pending.db.reset();
    report.history.kept = false;
    report.history.note = fmt::format(
        "дата отчёта {} раньше последнего запуска в истории ({}): этот запуск в историю не записан",
        FormatDate(report.today), FormatDate(*pending.last_day));
    return {};
  }
  // the states of the registers that are not as they were, and of those with no record now
  std::vector<std::string> differ;
  std::unordered_set<std::string_view> seen;
  seen.reserve(report.rows.size());
  // the digests on a few threads: a large fleet has many registers to go through
  const size_t n = report.rows.size();
  pending.hashes.assign(n, 0);
  const size_t parts = n < 4096 ? 1 : 4;
  std::vector<std::thread> hashers;
  for (size_t p = 0; p < parts; ++p) {
    hashers.emplace_back([&, p] {
      for (size_t i = n * p / parts; i < n * (p + 1) / parts; ++i) {
        pending.hashes[i] = StateHash(report.rows[i], report.limits);
      }
    });
  }
  for (std::thread& t : hashers) t.join();
  for (size_t i = 0; i < n; ++i) {
    const std::string_view serial = report.rows[i].reg->current().text(kSerial);
    seen.insert(serial);
    const auto k = pending.known.find(std::string(serial));
    if (k != pending.known.end() && (k->second.gone || k->second.hash != pending.hashes[i])) {
      differ.emplace_back(serial);
    }
  }
  for (const auto& [serial, k] : pending.known) {
    if (!k.gone && !seen.count(serial)) differ.push_back(serial);
  }
  if (auto err = pending.db->LoadStates(differ, pending.known)) return err;
  pending.events = DetectChanges(pending.known, report, &pending.hashes);
  report.history = std::move(pending.period);
  AddRun(report, pending.events, pending.known, report.history);
  return {};
}

}  // namespace report
