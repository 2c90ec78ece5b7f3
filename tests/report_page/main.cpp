// report_page: the report's files over a fleet, with a history that the caller gives
// instead of the one the run keeps, so that the browser test can drive the page's
// history with the events, runs and registers it chooses (hostile texts among them).
//
//   report_page TODAY HISTORY.json OUT_DIR FLEET_DIR...
//
// HISTORY.json: {"kept": bool, "note": text,
//   "events": [{"day": "YYYY-MM-DD", "kind": EventKindName, "serial", "hostname", "old", "new"}],
//   "runs": [{"day", "critical", "warning", "ok"}],
//   "registers": {serial: {"first_seen": day, "last_change": day (may be left out)}}}
// Exit status 0 when the files are written, 1 with the reason on the standard error
// stream otherwise.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "report/run.h"
#include "report/scan.h"

namespace {

using nlohmann::json;

report::Day DayOf(const json& text) {
  const auto day = report::ParseDate(text.get<std::string>());
  if (!day) throw std::runtime_error("not a date: " + text.get<std::string>());
  return *day;
}

report::History ReadHistory(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  const json j = json::parse(std::string(std::istreambuf_iterator<char>(file), {}));
  report::History h;
  h.kept = j.value("kept", false);
  h.note = j.value("note", "");
  for (const json& e : j.value("events", json::array())) {
    const auto kind = report::EventKindFromName(e.at("kind").get<std::string>());
    if (!kind) throw std::runtime_error("no such kind: " + e.at("kind").get<std::string>());
    h.events.push_back({DayOf(e.at("day")), *kind, e.at("serial"), e.value("hostname", ""), e.value("old", ""),
                        e.value("new", "")});
  }
  for (const json& r : j.value("runs", json::array())) {
    h.runs.push_back({DayOf(r.at("day")), r.at("critical"), r.at("warning"), r.at("ok")});
  }
  const json registers = j.value("registers", json::object());
  for (const auto& [serial, r] : registers.items()) {
    report::RegisterHistory reg{DayOf(r.at("first_seen")), std::nullopt};
    if (r.contains("last_change")) reg.last_change = DayOf(r.at("last_change"));
    h.registers[serial] = reg;
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: report_page TODAY HISTORY.json OUT_DIR FLEET_DIR...\n", stderr);
    return 1;
  }
  try {
    const auto today = report::ParseDate(argv[1]);
    if (!today) throw std::runtime_error(std::string("not a date: ") + argv[1]);
    report::History history = ReadHistory(argv[2]);
    const std::vector<std::string> dirs(argv + 4, argv + argc);
    report::Report r = report::MakeReport(report::ScanDirectories(dirs, *today, 1), *today, report::Limits{});
    r.history = std::move(history);
    if (auto err = report::WriteReport(r, argv[3])) throw std::runtime_error(err.message());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "report_page: %s\n", e.what());
    return 1;
  }
  return 0;
}
