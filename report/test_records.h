// Tests: register records made in a few words.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "pkg/util/json.h"
#include "report/dates.h"
#include "report/fleet.h"
#include "report/record.h"

namespace report::testing {

// A record's JSON text with these keys (texts) over a plain register's.
inline std::string RecordJson(std::initializer_list<std::pair<std::string, std::string>> keys) {
  util::json::Value v = util::json::Value::EmptyObject();
  v.Set("serialNumber", "0012345678");
  v.Set("hostname", "KASSA-1");
  v.Set("modelName", "ШТРИХ-М-01Ф");
  v.Set("current_time", "2025-06-01 10:00:00");
  v.Set("dateTime_end", "2026-06-01 00:00:00");
  v.Set("licenses", "Подписка до 4 квартала 2027 года");
  for (const auto& [k, value] : keys) v.Set(k, value);
  return util::json::Marshal(v).value;
}

inline Record MakeRecord(std::initializer_list<std::pair<std::string, std::string>> keys,
                         std::string path = "date/0012345678.json") {
  return std::move(ParseRecord(std::move(path), RecordJson(keys)).record.value());
}

// The day the tests count from.
inline const Day kToday = ParseDate("2025-06-10").value();

inline Register MakeRegister(std::initializer_list<std::pair<std::string, std::string>> keys) {
  FleetBuilder b(kToday);
  b.Add(MakeRecord(keys));
  return std::move(b.Take().at(0));
}

}  // namespace report::testing
