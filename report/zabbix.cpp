#include "report/zabbix.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>
#include <vector>

#include "pkg/util/json.h"
#include "report/monitoring.h"

namespace report {
namespace {

using util::json::AppendString;

uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

bool PlainKeyChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}

// The most code points of each text: workstation and model, organisation.
struct TextLimits {
  size_t name;
  size_t organization;
};
constexpr TextLimits kTextLimits[] = {{64, 128}, {32, 64}, {16, 32}, {0, 0}};

void Number(std::string& out, std::string_view key, const std::optional<int64_t>& n) {
  if (n) fmt::format_to(std::back_inserter(out), ",\"{}\":{}", key, *n);
}

// Rows are looked at once per part and cut level: a few passes over the fleet, each far
// cheaper than reading it.
std::string Part(const Report& report, int part, const TextLimits& limits) {
  std::string out = fmt::format(
      "{{\"fleet\":{{\"registers\":{},\"critical\":{},\"warning\":{},\"ok\":{},\"problems\":{}}},\"registers\":[",
      report.rows.size(), report.Count(Status::kCritical), report.Count(Status::kWarning), report.Count(Status::kOk),
      report.problems.size());
  // the part's rows by key; of rows with the same key the first in the report's order
  std::vector<std::pair<std::string, const Row*>> rows;
  for (const Row& row : report.rows) {
    std::string key = ZabbixKey(row.reg->current().text(kSerial));
    if (ZabbixPart(key) == part) rows.emplace_back(std::move(key), &row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  bool first = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i].first == rows[i - 1].first) continue;
    const std::string& key = rows[i].first;
    const Row& row = *rows[i].second;
    const Record& rec = row.reg->current();
    const Assessment& a = row.assessment;
    std::string workstation = MachineText(rec.text(kHostname), limits.name);
    std::replace(workstation.begin(), workstation.end(), '{', '(');
    std::replace(workstation.begin(), workstation.end(), '}', ')');
    out += first ? "{\"s\":" : ",{\"s\":";
    first = false;
    AppendString(key, out);
    out += ",\"w\":";
    AppendString(workstation, out);
    out += ",\"m\":";
    AppendString(MachineText(rec.text(kModel), limits.name), out);
    out += ",\"o\":";
    AppendString(MachineText(rec.text(kOrganization), limits.organization), out);
    Number(out, "fn", a.fn_days_left);
    Number(out, "sub", a.subscription_days_left);
    Number(out, "age", a.data_age_days);
    fmt::format_to(std::back_inserter(out), ",\"st\":{},\"ws\":{},\"unk\":{}}}", StatusCode(a.status),
                   row.reg->hosts.size(), DatesUnknown(a) ? 1 : 0);
  }
  out += "]}";
  return out;
}

}  // namespace

std::string ZabbixKey(std::string_view serial) {
  if (!serial.empty() && serial.size() <= 32 && std::all_of(serial.begin(), serial.end(), PlainKeyChar)) {
    return std::string(serial);
  }
  return fmt::format("_{:016x}", Fnv1a64(serial));
}

int ZabbixPart(std::string_view key) {
  uint32_t h = 0x811c9dc5u;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x01000193u;
  }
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
  std::string out = "{\"error\":";
  AppendString(MachineText(message, 1000), out);
  out += "}";
  return out;
}

}  // namespace report
