#include "report/fleet.h"

#include <algorithm>
#include <utility>

namespace report {

bool Newer(const std::optional<int64_t>& a, const std::optional<int64_t>& b) {
  if (!a) return false;
  return !b || *a > *b;
}

void FleetBuilder::Add(Record record) {
  const auto [it, added] = index_.try_emplace(std::string(record.text(kSerial)), registers_.size());
  if (added) {
    registers_.emplace_back().hosts.push_back(std::move(record));
    return;
  }
  Register& reg = registers_[it->second];
  const auto seen = std::find_if(reg.hosts.begin(), reg.hosts.end(),
                                 [&](const Record& h) { return h.text(kHostname) == record.text(kHostname); });
  const auto at = static_cast<size_t>(seen - reg.hosts.begin());
  const bool current = Newer(record.moment, reg.current().moment);
  if (seen == reg.hosts.end()) {
    reg.hosts.push_back(std::move(record));
  } else if (Newer(record.moment, seen->moment)) {
    *seen = std::move(record);
  } else {
    return;  // older than its host's latest, so than the register's current record too
  }
  if (current) reg.current_host = at;
}

std::deque<Register> FleetBuilder::Take() {
  for (Register& reg : registers_) {
    if (reg.hosts.size() < 2) continue;
    std::vector<size_t> order(reg.hosts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return Newer(reg.hosts[a].moment, reg.hosts[b].moment); });
    std::vector<Record> hosts;
    hosts.reserve(order.size());
    const size_t current = reg.current_host;
    for (const size_t i : order) {
      if (i == current) reg.current_host = hosts.size();
      hosts.push_back(std::move(reg.hosts[i]));
    }
    reg.hosts = std::move(hosts);
  }
  index_ = {};
  return std::exchange(registers_, {});
}

}  // namespace report
