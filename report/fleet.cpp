/*
 * Groups records by serial number, then by folded workstation name, and ranks them by how far
 * their times can be believed. Add keeps the latest record of a workstation whole and cuts the
 * others down to path and moment; Take sorts the workstations and reports the other files of the
 * current one. The two deques share their indexes, and so do hosts, keys and others within a
 * register, so an entry added to one must be added to its partners.
 */
#include "report/fleet.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "pkg/util/text.h"

namespace report {

TimeClass ClassOf(const std::optional<int64_t>& moment, Day today) {
  if (!moment) return TimeClass::kUnknown;
  const Day day = DayOf(*moment);
  if (day < kFirstPlausibleDay) return TimeClass::kUnknown;
  // With today 2025-06-10, 11 June is still kKnown and 12 June is kFuture.
  if (day > today + 1) return TimeClass::kFuture;
  return TimeClass::kKnown;
}

namespace {

// -1 when `a` comes first, 1 when `b` does, 0 when their times are alike.
int CompareTimes(const std::optional<int64_t>& a, const std::optional<int64_t>& b, Day today) {
  const TimeClass ca = ClassOf(a, today), cb = ClassOf(b, today);
  if (ca != cb) return ca > cb ? -1 : 1;
  // The class is tested first because a kUnknown moment may be empty and must not be dereferenced.
  if (ca == TimeClass::kUnknown || *a == *b) return 0;
  return *a > *b ? -1 : 1;
}

}  // namespace

bool RecordOrder::Later(const Record& a, const Record& b) const {
  const int c = CompareTimes(a.moment, b.moment, today_);
  // Equal paths make neither record later, which keeps this a strict order as std::sort requires.
  return c != 0 ? c < 0 : a.path < b.path;
}

bool RecordOrder::SameTime(const std::optional<int64_t>& a, const std::optional<int64_t>& b) const {
  return CompareTimes(a, b, today_) == 0;
}

void FleetBuilder::Add(Record record) {
  std::string key = util::FoldCaseCyrillic(record.text(kHostname));
  // The size before insertion is the index that a new register is about to get.
  const auto [it, added] = index_.try_emplace(std::string(record.text(kSerial)), registers_.size());
  if (added) {
    registers_.emplace_back().hosts.push_back(std::move(record));
    Hosts& h = hosts_.emplace_back();
    h.keys.push_back(std::move(key));
    h.others.emplace_back();
    return;
  }
  Register& reg = registers_[it->second];
  Hosts& h = hosts_[it->second];
  const auto seen = std::find(h.keys.begin(), h.keys.end(), key);
  if (seen == h.keys.end()) {
    reg.hosts.push_back(std::move(record));
    h.keys.push_back(std::move(key));
    h.others.emplace_back();
    return;
  }
  const auto at = static_cast<size_t>(seen - h.keys.begin());
  Record& latest = reg.hosts[at];
  if (record.path == latest.path) return;  // the same file, found again through a directory given twice
  if (order_.Later(record, latest)) {
    // The old path is saved before the next line overwrites the record that holds it.
    h.others[at].push_back({std::move(latest.path), latest.moment});
    latest = std::move(record);
  } else {
    h.others[at].push_back({std::move(record.path), record.moment});
  }
}

std::deque<Register> FleetBuilder::Take() {
  for (size_t r = 0; r < registers_.size(); ++r) {
    Register& reg = registers_[r];
    Hosts& h = hosts_[r];
    // Positions are sorted instead of records, because others is still indexed by the order of
    // arrival: order[0] leads to the current workstation's list.
    std::vector<size_t> order(reg.hosts.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return order_.Later(reg.hosts[a], reg.hosts[b]); });
    if (reg.hosts.size() > 1) {
      std::vector<Record> hosts;
      hosts.reserve(order.size());
      for (const size_t i : order) hosts.push_back(std::move(reg.hosts[i]));
      reg.hosts = std::move(hosts);
    }
    reg.current_host = 0;
    std::vector<Other>& others = h.others[order[0]];
    if (others.empty()) continue;
    std::sort(others.begin(), others.end(), [](const Other& a, const Other& b) { return a.path < b.path; });
    // Add compares a path with the latest record only, so a displaced file found twice is listed
    // twice until here; unique needs the sort above.
    others.erase(std::unique(others.begin(), others.end(), [](const Other& a, const Other& b) { return a.path == b.path; }),
                 others.end());
    const Record& current = reg.current();
    for (Other& o : others) {
      // Copies the path before the next line moves it away.
      if (order_.SameTime(o.moment, current.moment)) reg.same_time_paths.push_back(o.path);
      reg.other_paths.push_back(std::move(o.path));
    }
    if (!reg.same_time_paths.empty()) {
      reg.same_time_copies = true;
      reg.same_time_paths.push_back(current.path);
      std::sort(reg.same_time_paths.begin(), reg.same_time_paths.end());
    }
  }
  index_ = {};
  hosts_ = {};
  return std::exchange(registers_, {});
}

}  // namespace report
