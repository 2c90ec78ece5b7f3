// What every register record must be, whatever the register and the donor file held:
// the merge and the write path in memory (mergeRecord, then the JSON writer) and the
// record read back as next run's donor.
#pragma once

#include <cstdlib>
#include <set>
#include <string>

#include "app/json_map.h"
#include "app/records.h"
#include "pkg/shtrih/fiscal_info.h"
#include "pkg/util/json.h"

namespace fuzzcheck {

inline void Require(bool ok) {
  if (!ok) std::abort();
}

inline void CheckRecord(const shtrih::FiscalInfo& info, const app::WorkstationData& workstation) {
  using util::json::Value;
  const std::string now = "2024-03-05 14:07:09";
  const app::WorkstationData before = workstation;
  const app::WorkstationData merged = app::mergeRecord(info, workstation, now);
  Require(workstation == before);  // the donor's map serves every record of a run unchanged

  auto text = util::json::Marshal(app::jsonMapValue(merged));
  Require(text.ok());  // read values are finite numbers, texts and booleans
  auto back = app::parseJsonMap(text.value);
  Require(back.ok());
  Require(back.value == merged);
  Require(util::json::Marshal(app::jsonMapValue(back.value)).value == text.value);

  // the register's non-empty values win; what it leaves empty keeps the donor's value
  const Value own = util::json::Generic(shtrih::FiscalInfoToJson(info));
  std::set<std::string> set_by_register;
  for (const util::json::Member& m : own.object()) {
    const auto it = back.value.find(m.first);
    if (m.second.is_string() && m.second.string().empty()) {
      const auto w = workstation.find(m.first);
      if (m.first == "current_time" || m.first == "v_time") continue;
      Require(w == workstation.end() ? it == back.value.end() : (it != back.value.end() && it->second == w->second));
      continue;
    }
    Require(it != back.value.end() && it->second == m.second);
    set_by_register.insert(m.first);
  }
  for (const char* key : {"current_time", "v_time"}) {
    const auto it = back.value.find(key);
    Require(it != back.value.end() && it->second.is_string() && it->second.string() == now);
  }
  size_t expected = set_by_register.size();
  for (const auto& [key, value] : workstation) {
    if (key == "current_time" || key == "v_time" || set_by_register.count(key) != 0) continue;
    const auto it = back.value.find(key);
    Require(it != back.value.end() && it->second == value);
    ++expected;
  }
  expected += (set_by_register.count("current_time") ? 0 : 1) + (set_by_register.count("v_time") ? 0 : 1);
  Require(back.value.size() == expected);  // nothing else
}

}  // namespace fuzzcheck
