/*
 * Turns a fleet report into one of eight compact JSON parts, or a reason into an error object. A
 * serial becomes a key, the key alone picks the part, and a part is built by going through all
 * rows for the keys that belong to it. Building is repeated with shorter texts until the result
 * fits the size limit. Nothing is kept between calls, so the parts can be asked for one by one.
 */
#include "report/zabbix.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>
#include <vector>

#include "pkg/util/json_writer.h"
#include "report/monitoring.h"

namespace report {
namespace {

using util::json::Writer;

uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // The cast keeps bytes from 0x80 up at 128 to 255; a signed char would be sign-extended and
    // give other keys for non-ASCII serials.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

bool PlainKeyChar(char c) {
  // The underscore is not accepted: hashed keys start with it, so a serial kept as it is can never
  // equal one.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}

// The most code points of each text: workstation and model, organisation.
struct TextLimits {
  size_t name;
  size_t organization;
};
// Tried from left to right; the last level leaves the texts empty, so only keys and figures
// remain.
constexpr TextLimits kTextLimits[] = {{64, 128}, {32, 64}, {16, 32}, {0, 0}};

void Count(Writer& w, std::string_view key, size_t n) {
  w.Key(key);
  w.Integer(static_cast<int64_t>(n));
}

// A countdown, left out when the report could not make it.
void Countdown(Writer& w, std::string_view key, const std::optional<int64_t>& n) {
  if (!n) return;
  w.Key(key);
  w.Integer(*n);
}

// Rows are looked at once per part and cut level: a few passes over the fleet, each far
// cheaper than reading it.
std::string Part(const Report& report, int part, const TextLimits& limits) {
  std::string out;
  Writer w(out, util::json::Layout::kCompact);
  w.StartObject();
  w.Key("fleet");
  w.StartObject();
  // These count the whole fleet, so every part carries the same figures.
  Count(w, "registers", report.rows.size());
  Count(w, "critical", report.Count(Status::kCritical));
  Count(w, "warning", report.Count(Status::kWarning));
  Count(w, "ok", report.Count(Status::kOk));
  Count(w, "problems", report.problems.size());
  w.EndObject();
  // the part's rows by key; of rows with the same key the first in the report's order
  std::vector<std::pair<std::string, const Row*>> rows;
  for (const Row& row : report.rows) {
    std::string key = ZabbixKey(row.reg->current().text(kSerial));
    if (ZabbixPart(key) == part) rows.emplace_back(std::move(key), &row);
  }
  // Equal keys must stay in report order, because the skip below keeps the first of them.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  w.Key("registers");
  w.StartArray();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i].first == rows[i - 1].first) continue;
    const Row& row = *rows[i].second;
    const Record& rec = row.reg->current();
    const Assessment& a = row.assessment;
    std::string workstation = MachineText(rec.text(kHostname), limits.name);
    std::replace(workstation.begin(), workstation.end(), '{', '(');
    std::replace(workstation.begin(), workstation.end(), '}', ')');
    w.StartObject();
    w.Key("s");
    w.String(rows[i].first);
    w.Key("w");
    w.String(workstation);
    w.Key("m");
    w.String(MachineText(rec.text(kModel), limits.name));
    w.Key("o");
    w.String(MachineText(rec.text(kOrganization), limits.organization));
    Countdown(w, "fn", a.fn_days_left);
    Countdown(w, "sub", a.subscription_days_left);
    Countdown(w, "age", a.data_age_days);
    w.Key("st");
    w.Integer(StatusCode(a.status));
    Count(w, "ws", row.reg->hosts.size());
    Count(w, "unk", DatesUnknown(a) ? 1 : 0);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return out;
}

}  // namespace

std::string ZabbixKey(std::string_view serial) {
  if (!serial.empty() && serial.size() <= 32 && std::all_of(serial.begin(), serial.end(), PlainKeyChar)) {
    return std::string(serial);
  }
  // Zero padding makes it 17 characters for any serial; an empty one gives the bare starting
  // value, _cbf29ce484222325.
  return fmt::format("_{:016x}", Fnv1a64(serial));
}

int ZabbixPart(std::string_view key) {
  uint32_t h = 0x811c9dc5u;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x01000193u;
  }
  // With eight parts the low three bits decide: a hash ending in binary 101 goes to part 6.
  return static_cast<int>(h % kZabbixParts) + 1;
}

std::string ZabbixPartJson(const Report& report, int part) {
  assert(part >= 1 && part <= kZabbixParts);
  std::string out;
  for (const TextLimits& limits : kTextLimits) {
    out = Part(report, part, limits);
    if (out.size() <= kZabbixPartLimit) break;
  }
  return out;
}

std::string ZabbixErrorJson(std::string_view message) {
  std::string out;
  Writer w(out, util::json::Layout::kCompact);
  w.StartObject();
  w.Key("error");
  w.String(MachineText(message, 1000));
  w.EndObject();
  return out;
}

}  // namespace report
