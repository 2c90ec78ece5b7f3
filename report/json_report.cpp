#include "report/json_report.h"

#include <charconv>
#include <string>
#include <vector>

#include "pkg/util/json.h"

namespace report {
namespace {

using util::json::AppendString;

void Indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 4, ' '); }

// The start of a member, up to its value. The keys are ours: nothing in them to escape.
void Key(std::string& out, int level, std::string_view key) {
  Indent(out, level);
  out += '"';
  out += key;
  out += "\": ";
}

void End(std::string& out, bool last) { out += last ? "\n" : ",\n"; }

void Text(std::string& out, int level, std::string_view key, std::string_view text, bool last = false) {
  Key(out, level, key);
  AppendString(text, out);
  End(out, last);
}

void OptionalNumber(std::string& out, int level, std::string_view key, const std::optional<int64_t>& n) {
  Key(out, level, key);
  if (n) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, *n).ptr);
  } else {
    out += "null";
  }
  End(out, false);
}

void Flag(std::string& out, int level, std::string_view key, bool value) {
  Key(out, level, key);
  out += value ? "true" : "false";
  End(out, false);
}

// A list of texts, on one line each.
void Texts(std::string& out, int level, std::string_view key, const std::vector<std::string>& texts,
           bool last = false) {
  Key(out, level, key);
  if (texts.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t j = 0; j < texts.size(); ++j) {
      Indent(out, level + 1);
      AppendString(texts[j], out);
      End(out, j + 1 == texts.size());
    }
    Indent(out, level);
    out += ']';
  }
  End(out, last);
}

void OptionalDate(std::string& out, int level, std::string_view key, const std::optional<Day>& d) {
  Key(out, level, key);
  if (d) {
    AppendString(FormatDate(*d), out);
  } else {
    out += "null";
  }
  End(out, false);
}

}  // namespace

void WriteJson(const Report& report, Sink& out) {
  std::string s = "{\n";
  Text(s, 1, "today", FormatDate(report.today));
  s += report.rows.empty() ? "    \"registers\": [],\n" : "    \"registers\": [\n";
  out.Append(s);
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const Row& row = report.rows[i];
    const Record& rec = row.reg->current();
    const Assessment& a = row.assessment;
    s = "        {\n";
    Text(s, 3, "serialNumber", rec.text(kSerial));
    Text(s, 3, "hostname", rec.text(kHostname));
    Text(s, 3, "path", rec.path);
    Texts(s, 3, "other_paths", row.reg->other_paths);
    Key(s, 3, "record");
    s += rec.json().empty() ? std::string_view("null") : rec.json();
    End(s, false);
    OptionalDate(s, 3, "fn_end", a.fn_end);
    OptionalNumber(s, 3, "fn_days_left", a.fn_days_left);
    OptionalDate(s, 3, "subscription_end", a.subscription_end);
    OptionalNumber(s, 3, "subscription_days_left", a.subscription_days_left);
    OptionalNumber(s, 3, "data_age_days", a.data_age_days);
    Flag(s, 3, "fn_end_unknown", a.fn_end_unknown);
    Flag(s, 3, "time_unknown", a.time_unknown);
    Flag(s, 3, "time_in_future", a.time_in_future);
    Flag(s, 3, "licences_unrecognised", a.licences_unrecognised);
    Flag(s, 3, "same_time_copies", row.reg->same_time_copies);
    Text(s, 3, "status", StatusName(a.status));
    // from the history: null when the run keeps none
    const auto seen = report.history.registers.find(std::string(rec.text(kSerial)));
    const bool known = report.history.kept && seen != report.history.registers.end();
    OptionalDate(s, 3, "first_seen", known ? std::optional<Day>(seen->second.first_seen) : std::nullopt);
    OptionalDate(s, 3, "last_change", known ? seen->second.last_change : std::nullopt);
    Texts(s, 3, "reasons", a.reasons);
    Key(s, 3, "hosts");
    s += "[\n";
    for (size_t j = 0; j < row.reg->hosts.size(); ++j) {
      const Record& h = row.reg->hosts[j];
      s += "                {\n";
      Text(s, 5, "hostname", h.text(kHostname));
      Text(s, 5, "current_time", h.text(kCurrentTime));
      Text(s, 5, "path", h.path, /*last=*/true);
      s += j + 1 < row.reg->hosts.size() ? "                },\n" : "                }\n";
    }
    s += "            ]";
    End(s, true);
    s += i + 1 < report.rows.size() ? "        },\n" : "        }\n";
    out.Append(s);
  }
  s = report.rows.empty() ? "" : "    ],\n";
  s += report.problems.empty() ? "    \"problems\": []\n" : "    \"problems\": [\n";
  for (size_t i = 0; i < report.problems.size(); ++i) {
    s += "        {\n";
    Text(s, 3, "kind", ProblemKindName(report.problems[i].kind));
    Text(s, 3, "path", report.problems[i].path);
    Text(s, 3, "reason", report.problems[i].reason, /*last=*/true);
    s += i + 1 < report.problems.size() ? "        },\n" : "        }\n";
  }
  if (!report.problems.empty()) s += "    ]\n";
  s += "}";
  out.Append(s);
}

}  // namespace report
