/*
 * Writes the whole report as one indented JSON document, drawing on the rows, their registers'
 * records, the history and the problems. The small helpers write a key followed by its value, so
 * that WriteJson reads like the list of the document's fields. One writer builds the text in a
 * string that goes to the sink and is emptied after each register, so the string holds about one
 * register's text at a time. The calls that open and close objects and arrays must stay paired and
 * in order.
 */
#include "report/json_report.h"

#include <optional>
#include <string>
#include <vector>

#include "pkg/util/json_writer.h"

namespace report {
namespace {

using util::json::Writer;

void Text(Writer& w, std::string_view key, std::string_view text) {
  w.Key(key);
  w.String(text);
}

// Tests whether a number is there, not its value: 0 days left is written as 0, and null means that
// there is no number.
void OptionalNumber(Writer& w, std::string_view key, const std::optional<int64_t>& n) {
  w.Key(key);
  if (n) {
    w.Integer(*n);
  } else {
    w.Null();
  }
}

void Flag(Writer& w, std::string_view key, bool value) {
  w.Key(key);
  w.Bool(value);
}

void Texts(Writer& w, std::string_view key, const std::vector<std::string>& texts) {
  w.Key(key);
  w.StartArray();
  for (const std::string& t : texts) w.String(t);
  w.EndArray();
}

void OptionalDate(Writer& w, std::string_view key, const std::optional<Day>& d) {
  w.Key(key);
  if (d) {
    w.String(FormatDate(*d));
  } else {
    w.Null();
  }
}

}  // namespace

void WriteJson(const Report& report, Sink& out) {
  // handed on to `out` a register at a time
  std::string s;
  Writer w(s, util::json::Layout::kIndented);
  w.StartObject();
  Text(w, "today", FormatDate(report.today));
  w.Key("registers");
  w.StartArray();
  for (const Row& row : report.rows) {
    const Record& rec = row.reg->current();
    const Assessment& a = row.assessment;
    w.StartObject();
    Text(w, "serialNumber", rec.text(kSerial));
    Text(w, "hostname", rec.text(kHostname));
    Text(w, "path", rec.path);
    Texts(w, "other_paths", row.reg->other_paths);
    w.Key("record");
    // The key is already written and needs a value, so a record without JSON text gets null.
    if (rec.json().empty()) {
      w.Null();
    } else {
      w.Written(rec.json());
    }
    OptionalDate(w, "fn_end", a.fn_end);
    OptionalNumber(w, "fn_days_left", a.fn_days_left);
    OptionalDate(w, "subscription_end", a.subscription_end);
    OptionalNumber(w, "subscription_days_left", a.subscription_days_left);
    OptionalNumber(w, "data_age_days", a.data_age_days);
    Flag(w, "fn_end_unknown", a.fn_end_unknown);
    Flag(w, "time_unknown", a.time_unknown);
    Flag(w, "time_in_future", a.time_in_future);
    Flag(w, "licences_unrecognised", a.licences_unrecognised);
    Flag(w, "same_time_copies", row.reg->same_time_copies);
    Text(w, "status", StatusName(a.status));
    // from the history: null when the run keeps none
    const auto seen = report.history.registers.find(std::string(rec.text(kSerial)));
    // A serial number that the history does not hold gives null dates too.
    const bool known = report.history.kept && seen != report.history.registers.end();
    OptionalDate(w, "first_seen", known ? std::optional<Day>(seen->second.first_seen) : std::nullopt);
    OptionalDate(w, "last_change", known ? seen->second.last_change : std::nullopt);
    Texts(w, "reasons", a.reasons);
    w.Key("hosts");
    w.StartArray();
    for (const Record& h : row.reg->hosts) {
      w.StartObject();
      Text(w, "hostname", h.text(kHostname));
      Text(w, "current_time", h.text(kCurrentTime));
      Text(w, "path", h.path);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    out.Append(s);
    // Emptied, not replaced: w goes on with the same document in this string.
    s.clear();
  }
  w.EndArray();
  w.Key("problems");
  w.StartArray();
  for (const Problem& p : report.problems) {
    w.StartObject();
    Text(w, "kind", ProblemKindName(p.kind));
    Text(w, "path", p.path);
    Text(w, "reason", p.reason);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  // What follows the last register: the end of its array, the problems and the closing brace.
  out.Append(s);
}

}  // namespace report
