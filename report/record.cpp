#include "report/record.h"

#include <fmt/format.h>

#include "pkg/platform/fs.h"
#include "report/dates.h"

namespace report {

std::string_view FieldKey(Field field) {
  static constexpr std::string_view kKeys[kFieldCount] = {
      "modelName", "serialNumber", "RNM",         "INN",         "organizationName", "address",      "fn_serial",
      "dateTime_end", "licenses",   "ffdVersion", "bootVersion", "installed_driver", "current_time", "hostname",
  };
  return kKeys[field];
}

RecordTexts::RecordTexts(const util::json::Value& object) {
  for (int f = 0; f < kFieldCount; ++f) {
    const util::json::Value* v = object.Find(FieldKey(static_cast<Field>(f)));
    if (v != nullptr && v->is_string()) data_ += v->string();
    ends_[f] = static_cast<uint32_t>(data_.size());
  }
  data_.shrink_to_fit();
}

std::string_view RecordTexts::operator[](Field field) const {
  if (data_.empty()) return {};
  const uint32_t begin = field == 0 ? 0 : ends_[field - 1];
  return std::string_view(data_).substr(begin, ends_[field] - begin);
}

std::string OneLineJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\n') {
      out += json[i];
      continue;
    }
    while (i + 1 < json.size() && json[i + 1] == ' ') ++i;
  }
  return out;
}

bool IsRecordName(std::string_view name) {
  constexpr std::string_view kSuffix = ".json";
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  for (const char c : name.substr(0, name.size() - kSuffix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::variant<Record, Problem> ParseRecord(std::string path, std::string_view text) {
  if (text.empty()) return Problem{std::move(path), "пустой файл"};
  auto parsed = util::json::Parse(text);
  if (!parsed.ok()) return Problem{std::move(path), "не JSON: " + parsed.error.message()};
  const util::json::Value& value = parsed.value;
  if (!value.is_object()) {
    return Problem{std::move(path), fmt::format("не объект JSON, а {}", util::json::TypeName(value.type()))};
  }
  const util::json::Value* serial = value.Find("serialNumber");
  if (serial == nullptr || !serial->is_string() || serial->string().empty()) {
    return Problem{std::move(path), "нет заводского номера ККТ (непустого текста под ключом serialNumber)"};
  }
  auto json = util::json::Marshal(value);
  if (!json.ok()) return Problem{std::move(path), "не удалось записать запись как JSON: " + json.error.message()};
  Record r;
  r.path = std::move(path);
  r.texts = RecordTexts(value);
  r.json = OneLineJson(json.value);
  r.moment = MomentOf(r.texts[kCurrentTime]);
  return r;
}

std::variant<Record, Problem> LoadRecord(const std::string& path) {
  auto file = platform::File::Open(path, platform::File::Mode::kRead);
  if (!file.ok()) return Problem{path, "не удалось открыть файл: " + file.error.message()};
  const auto size = file.value.Size();
  if (!size.ok()) return Problem{path, "не удалось прочитать файл: " + size.error.message()};
  if (size.value > kMaxRecordSize) {
    return Problem{path, fmt::format("файл слишком велик для записи ККТ: {} байт", size.value)};
  }
  std::string text(static_cast<size_t>(size.value), '\0');
  size_t have = 0;
  for (;;) {
    if (have == text.size()) text.resize(have + 4096);  // the file may have grown since
    auto n = file.value.Read(text.data() + have, text.size() - have);
    if (!n.ok()) return Problem{path, "не удалось прочитать файл: " + n.error.message()};
    if (n.value == 0) break;
    have += n.value;
    if (have > static_cast<size_t>(kMaxRecordSize)) {
      return Problem{path, fmt::format("файл слишком велик для записи ККТ: больше {} байт", kMaxRecordSize)};
    }
  }
  text.resize(have);
  return ParseRecord(path, text);
}

}  // namespace report
