// Any file text as the fleet report reads it (ParseRecord), against the tree the
// project's JSON reader gives for the same text: a record exactly when the tree is an
// object with a non-empty text under "serialNumber"; the same field texts; its one-line
// copy is the tree as the project's writer writes it, on one line, and reads again; a
// problem of each kind exactly when it applies (not UTF-8, nested deeper than the copy
// allows, a number beyond a double).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/util/json.h"
#include "pkg/util/text.h"
#include "report/dates.h"
#include "report/record.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

// The deepest nesting of a value: 0 for a scalar, 1 for a container of scalars.
size_t Depth(const util::json::Value& root) {
  size_t deepest = 0;
  std::vector<std::pair<const util::json::Value*, size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    if (v->is_array()) {
      deepest = std::max(deepest, depth + 1);
      for (const util::json::Value& e : v->array()) pending.push_back({&e, depth + 1});
    } else if (v->is_object()) {
      deepest = std::max(deepest, depth + 1);
      for (const util::json::Member& m : v->object()) pending.push_back({&m.second, depth + 1});
    }
  }
  return deepest;
}

bool Has(const report::Loaded& loaded, report::ProblemKind kind) {
  for (const report::Problem& p : loaded.problems) {
    if (p.kind == kind) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using report::ProblemKind;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const report::Loaded loaded = report::ParseRecord("fleet/1.json", text);
  for (const report::Problem& p : loaded.problems) {
    Require(p.path == "fleet/1.json" && !p.reason.empty());
    Require(report::RecordCounts(p.kind) == loaded.record.has_value());
  }
  auto tree = util::json::Parse(text);
  if (!tree.ok()) {
    // only a number beyond a double fails the tree and leaves a record, uncopied
    if (loaded.record) Require(Has(loaded, ProblemKind::kNotCopyable) && loaded.record->json().empty());
    if (!loaded.record) Require(loaded.problems.size() == 1);
    return 0;
  }
  const util::json::Value* serial = tree.value.is_object() ? tree.value.Find("serialNumber") : nullptr;
  const bool is_record = serial != nullptr && serial->is_string() && !serial->string().empty();
  Require(loaded.record.has_value() == is_record);
  if (!is_record) {
    Require(loaded.problems.size() == 1);
    return 0;
  }
  const report::Record& rec = *loaded.record;
  Require(rec.path == "fleet/1.json");
  for (int f = 0; f < report::kFieldCount; ++f) {
    const util::json::Value* v = tree.value.Find(report::FieldKey(static_cast<report::Field>(f)));
    Require(rec.text(static_cast<report::Field>(f)) == (v != nullptr && v->is_string() ? v->string() : ""));
  }
  const auto when = report::ParseDateTime(rec.text(report::kCurrentTime));
  Require(rec.moment == (when ? std::optional<int64_t>(when->moment()) : std::nullopt));

  Require(Has(loaded, ProblemKind::kNotUtf8) == !util::IsValidUtf8(text));
  const bool deep = Depth(tree.value) > static_cast<size_t>(report::kMaxCopyDepth);
  Require(Has(loaded, ProblemKind::kTooDeep) == deep);
  Require(!Has(loaded, ProblemKind::kNotCopyable));  // the tree read, so every number is finite
  Require(rec.json().empty() == deep);
  if (!deep) {
    // the writer's text of the tree without its line breaks and indentation (strings hold
    // no line break of their own: the writer escapes it), and it reads again
    auto written = util::json::Marshal(tree.value);
    Require(written.ok());
    std::string want = std::move(written.value);
    for (size_t at; (at = want.find('\n')) != std::string::npos;) {
      want.erase(at, want.find_first_not_of(' ', at + 1) - at);
    }
    Require(rec.json() == want);
    Require(util::json::Parse(rec.json()).ok());
  }
  return 0;
}
