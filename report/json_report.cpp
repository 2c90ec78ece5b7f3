#include "report/json_report.h"

#include <string>

#include "pkg/util/json.h"

namespace report {
namespace {

std::string Quote(std::string_view text) { return util::json::Marshal(util::json::Value(text)).value; }

std::string OptionalNumber(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : "null"; }

std::string OptionalDate(const std::optional<Day>& d) { return d ? Quote(FormatDate(*d)) : "null"; }

void Member(std::string& out, int level, std::string_view key, std::string_view value, bool last = false) {
  out.append(static_cast<size_t>(level) * 4, ' ');
  out += Quote(key);
  out += ": ";
  out += value;
  out += last ? "\n" : ",\n";
}

}  // namespace

void WriteJson(const Report& report, Sink& out) {
  std::string s = "{\n";
  Member(s, 1, "today", Quote(FormatDate(report.today)));
  s += report.rows.empty() ? "    \"registers\": [],\n" : "    \"registers\": [\n";
  out.Append(s);
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const Row& row = report.rows[i];
    const Record& rec = row.reg.current;
    const Assessment& a = row.assessment;
    s = "        {\n";
    Member(s, 3, "serialNumber", Quote(rec.texts[kSerial]));
    Member(s, 3, "hostname", Quote(rec.texts[kHostname]));
    Member(s, 3, "path", Quote(rec.path));
    Member(s, 3, "record", rec.json);
    Member(s, 3, "fn_end", OptionalDate(a.fn_end));
    Member(s, 3, "fn_days_left", OptionalNumber(a.fn_days_left));
    Member(s, 3, "subscription_end", OptionalDate(a.subscription_end));
    Member(s, 3, "subscription_days_left", OptionalNumber(a.subscription_days_left));
    Member(s, 3, "data_age_days", OptionalNumber(a.data_age_days));
    Member(s, 3, "status", Quote(StatusName(a.status)));
    std::string reasons = a.reasons.empty() ? "[]" : "[\n";
    for (size_t j = 0; j < a.reasons.size(); ++j) {
      reasons += "                " + Quote(a.reasons[j]) + (j + 1 < a.reasons.size() ? ",\n" : "\n");
    }
    if (!a.reasons.empty()) reasons += "            ]";
    Member(s, 3, "reasons", reasons);
    std::string hosts = "[\n";
    for (size_t j = 0; j < row.reg.hosts.size(); ++j) {
      const Host& h = row.reg.hosts[j];
      hosts += "                {\n";
      Member(hosts, 5, "hostname", Quote(h.hostname));
      Member(hosts, 5, "current_time", Quote(h.current_time));
      Member(hosts, 5, "path", Quote(h.path), /*last=*/true);
      hosts += j + 1 < row.reg.hosts.size() ? "                },\n" : "                }\n";
    }
    hosts += "            ]";
    Member(s, 3, "hosts", hosts, /*last=*/true);
    s += i + 1 < report.rows.size() ? "        },\n" : "        }\n";
    out.Append(s);
  }
  s = report.rows.empty() ? "" : "    ],\n";
  s += report.problems.empty() ? "    \"problems\": []\n" : "    \"problems\": [\n";
  for (size_t i = 0; i < report.problems.size(); ++i) {
    s += "        {\n";
    Member(s, 3, "path", Quote(report.problems[i].path));
    Member(s, 3, "reason", Quote(report.problems[i].reason), /*last=*/true);
    s += i + 1 < report.problems.size() ? "        },\n" : "        }\n";
  }
  if (!report.problems.empty()) s += "    ]\n";
  s += "}";
  out.Append(s);
}

}  // namespace report
