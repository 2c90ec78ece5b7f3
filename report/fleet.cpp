#include "report/fleet.h"

#include <algorithm>
#include <utility>

namespace report {

bool Newer(const std::optional<int64_t>& a, const std::optional<int64_t>& b) {
  if (!a) return false;
  return !b || *a > *b;
}

void FleetBuilder::Add(Record record) {
  Host host{std::string(record.texts[kHostname]), std::string(record.texts[kCurrentTime]), record.path,
            record.moment};
  const std::string serial(record.texts[kSerial]);
  const auto [it, added] = index_.try_emplace(serial, registers_.size());
  if (added) {
    registers_.push_back(Register{std::move(record), {std::move(host)}});
    return;
  }
  Register& reg = registers_[it->second];
  auto seen = std::find_if(reg.hosts.begin(), reg.hosts.end(), [&](const Host& h) { return h.hostname == host.hostname; });
  if (seen == reg.hosts.end()) {
    reg.hosts.push_back(std::move(host));
  } else if (Newer(host.moment, seen->moment)) {
    *seen = std::move(host);
  }
  if (Newer(record.moment, reg.current.moment)) reg.current = std::move(record);
}

std::vector<Register> FleetBuilder::Take() {
  for (Register& reg : registers_) {
    std::stable_sort(reg.hosts.begin(), reg.hosts.end(),
                     [](const Host& a, const Host& b) { return Newer(a.moment, b.moment); });
  }
  index_.clear();
  return std::exchange(registers_, {});
}

}  // namespace report
