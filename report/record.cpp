#include "report/record.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "pkg/platform/fs.h"
#include "pkg/util/json.h"
#include "pkg/util/json_writer.h"
#include "pkg/util/text.h"
#include "report/dates.h"

namespace report {

std::string_view FieldKey(Field field) {
  static constexpr std::string_view kKeys[kFieldCount] = {
      "modelName",  "serialNumber", "RNM",         "INN",        "organizationName", "address",
      "ofdName",    "fn_serial",    "dateTime_end", "licenses",   "ffdVersion",       "bootVersion",
      "installed_driver",           "current_time", "hostname",
  };
  return kKeys[field];
}

Record::Record(std::string path, std::string_view json, const std::array<std::string_view, kFieldCount>& texts)
    : path(std::move(path)), json_size_(static_cast<uint32_t>(json.size())) {
  auto in_json = [json](std::string_view t) {
    return t.data() >= json.data() && t.data() + t.size() <= json.data() + json.size();
  };
  size_t size = json.size();
  for (const std::string_view t : texts) size += in_json(t) ? 0 : t.size();
  data_.reserve(size);
  data_ = json;
  for (int f = 0; f < kFieldCount; ++f) {
    const std::string_view t = texts[f];
    if (in_json(t)) {
      texts_[f] = {static_cast<uint32_t>(t.data() - json.data()), static_cast<uint32_t>(t.size())};
    } else {
      texts_[f] = {static_cast<uint32_t>(data_.size()), static_cast<uint32_t>(t.size())};
      data_ += t;
    }
  }
}

std::string_view ProblemKindName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kRootUnreadable: return "root_unreadable";
    case ProblemKind::kDirectoryUnreadable: return "directory_unreadable";
    case ProblemKind::kUnreadable: return "unreadable";
    case ProblemKind::kTooLarge: return "too_large";
    case ProblemKind::kEmpty: return "empty";
    case ProblemKind::kNotJson: return "not_json";
    case ProblemKind::kNotObject: return "not_object";
    case ProblemKind::kNoSerialNumber: return "no_serial_number";
    case ProblemKind::kNotUtf8: return "not_utf8";
    case ProblemKind::kTooDeep: return "too_deep";
    case ProblemKind::kNotCopyable: return "not_copyable";
  }
  return "";
}

bool RecordCounts(ProblemKind kind) {
  return kind == ProblemKind::kNotUtf8 || kind == ProblemKind::kTooDeep || kind == ProblemKind::kNotCopyable;
}

bool IsRecordName(std::string_view name) {
  constexpr std::string_view kSuffix = ".json";
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  for (const char c : name.substr(0, name.size() - kSuffix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

namespace {

using util::json::Type;

// Reads a record from the parser's events, without building a tree: the type of the
// root, the texts of the fields (the last member of the root object with a field's key
// counts; a value other than a text reads as empty), and the record as Marshal would
// write it, but on one line (the writer's one-line layout).
class RecordReader final : public util::json::Events {
 public:
  // Writes the one-line form into `json`, and into `texts` the fields' texts that read
  // otherwise than written there; both emptied first.
  RecordReader(std::string& json, std::string& texts)
      : json_(json), writer_(json, util::json::Layout::kOneLine), texts_(texts) {
    json_.clear();
    texts_.clear();
  }

  void Null() override {
    BeginValue(Type::kNull);
    writer_.Null();
  }
  void Bool(bool b) override {
    BeginValue(Type::kBool);
    writer_.Bool(b);
  }
  void Number(double d, std::optional<int64_t> integer) override {
    BeginValue(Type::kNumber);
    if (auto err = writer_.Number(d, integer); err && !error_) error_ = err;
  }
  // A number beyond a double costs the copy of the record, not the register.
  bool TakeOutOfRange() override { return true; }
  void String(std::string& s) override {
    const int f = BeginValue(Type::kString);
    const size_t at = json_.size();  // a field's text follows its key: no separator comes first
    writer_.String(s);
    if (f == kNoField) return;
    if (json_.size() == at + s.size() + 2) {  // nothing escaped: the text stands in the JSON as it reads
      spans_[f] = {true, at + 1, s.size()};
    } else {
      spans_[f] = {false, texts_.size(), s.size()};
      texts_ += s;
    }
  }
  void StartObject() override {
    BeginValue(Type::kObject);
    writer_.StartObject();
    depth_ = std::max(depth_, writer_.depth());
  }
  void Key(std::string& key) override {
    writer_.Key(key);
    if (writer_.depth() == 1) field_ = FieldOf(key);
  }
  void EndObject() override { writer_.EndObject(); }
  void StartArray() override {
    BeginValue(Type::kArray);
    writer_.StartArray();
    depth_ = std::max(depth_, writer_.depth());
  }
  void EndArray() override { writer_.EndArray(); }

  Type root() const { return root_; }
  // The deepest nesting met: 1 for an object of scalars.
  size_t depth() const { return depth_; }
  const util::Error& error() const { return error_; }
  std::string_view Text(Field f) const {
    const Span& span = spans_[f];
    return std::string_view(span.in_json ? json_ : texts_).substr(span.begin, span.size);
  }

 private:
  static constexpr int kNoField = -1;

  static int FieldOf(std::string_view key) {
    for (int f = 0; f < kFieldCount; ++f) {
      if (FieldKey(static_cast<Field>(f)) == key) return f;
    }
    return kNoField;
  }

  // Before each value: the field this value is of. A text is returned to be set, any
  // other value sets its field empty.
  int BeginValue(Type type) {
    if (writer_.depth() == 0) {
      root_ = type;
      return kNoField;
    }
    if (writer_.depth() != 1 || field_ == kNoField) return kNoField;
    const int f = std::exchange(field_, kNoField);
    if (type == Type::kString) return f;
    spans_[f] = {};
    return kNoField;
  }

  struct Span {
    bool in_json = false;
    size_t begin = 0;
    size_t size = 0;
  };

  std::string& json_;
  util::json::Writer writer_;
  size_t depth_ = 0;
  Type root_ = Type::kNull;
  int field_ = kNoField;    // the field whose key was read last in the root object
  std::string& texts_;
  std::array<Span, kFieldCount> spans_{};
  util::Error error_;
};

// The first byte of the text that is not part of valid UTF-8, and where it stands.
std::string NotUtf8Reason(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    if (!util::DecodeUtf8(text, pos)) {
      return fmt::format(
          "текст не в UTF-8: байт 0x{:02X} (смещение {}) и другие такие байты прочитаны как знак «\uFFFD»; "
          "возможно, файл сохранён в другой кодировке (Windows-1251)",
          static_cast<unsigned char>(text[at]), at);
    }
  }
  return "текст не в UTF-8";
}

// ParseRecord, in the caller's buffers.
Loaded ParseRecordIn(std::string path, std::string_view text, LoadBuffers& buffers) {
  Loaded out;
  auto fail = [&](ProblemKind kind, std::string reason) {
    out.problems.push_back({kind, std::move(path), std::move(reason)});
    return std::move(out);
  };
  if (text.empty()) return fail(ProblemKind::kEmpty, "пустой файл");
  RecordReader reader(buffers.json, buffers.texts);
  if (auto err = util::json::ParseEvents(text, reader)) return fail(ProblemKind::kNotJson, "не JSON: " + err.message());
  if (reader.root() != Type::kObject) {
    return fail(ProblemKind::kNotObject, fmt::format("не объект JSON, а {}", util::json::TypeName(reader.root())));
  }
  if (reader.Text(kSerial).empty()) {
    return fail(ProblemKind::kNoSerialNumber, "нет заводского номера ККТ (непустого текста под ключом serialNumber)");
  }
  if (!util::IsValidUtf8(text)) out.problems.push_back({ProblemKind::kNotUtf8, path, NotUtf8Reason(text)});
  std::string_view json = buffers.json;
  if (reader.depth() > static_cast<size_t>(kMaxCopyDepth)) {
    out.problems.push_back({ProblemKind::kTooDeep, path,
                            fmt::format("вложенность глубже {} уровней ({}): запись не скопирована в registers.json",
                                        kMaxCopyDepth, reader.depth())});
    json = {};
  } else if (reader.error()) {
    out.problems.push_back(
        {ProblemKind::kNotCopyable, path, "запись не скопирована в registers.json: " + reader.error().message()});
    json = {};
  }
  std::array<std::string_view, kFieldCount> texts;
  for (int f = 0; f < kFieldCount; ++f) texts[f] = reader.Text(static_cast<Field>(f));
  Record& r = out.record.emplace(std::move(path), json, texts);  // no more room than it takes: records are many
  if (const auto t = ParseDateTime(r.text(kCurrentTime))) r.moment = t->moment();
  return out;
}

}  // namespace

Loaded ParseRecord(std::string path, std::string_view text) {
  LoadBuffers buffers;
  return ParseRecordIn(std::move(path), text, buffers);
}

Loaded LoadRecord(const std::string& path, LoadBuffers& buffers) {
  auto fail = [&](ProblemKind kind, std::string reason) {
    Loaded out;
    out.problems.push_back({kind, path, std::move(reason)});
    return out;
  };
  auto file = platform::File::Open(path, platform::File::Mode::kRead);
  if (!file.ok()) return fail(ProblemKind::kUnreadable, "не удалось открыть файл: " + file.error.message());
  // Read at most one byte more than a record may have: the size is asked for only when a
  // file turns out too large (one call fewer for each of the many files).
  constexpr size_t kRoom = static_cast<size_t>(kMaxRecordSize) + 1;
  if (!buffers.file) buffers.file = std::make_unique_for_overwrite<char[]>(kRoom);
  char* const text = buffers.file.get();
  size_t have = 0;
  for (;;) {
    auto n = file.value.Read(text + have, kRoom - have);
    if (!n.ok()) return fail(ProblemKind::kUnreadable, "не удалось прочитать файл: " + n.error.message());
    if (n.value == 0) break;
    have += n.value;
    if (have == kRoom) {
      const auto size = file.value.Size();
      if (!size.ok()) return fail(ProblemKind::kUnreadable, "не удалось прочитать файл: " + size.error.message());
      if (size.value > kMaxRecordSize) {
        return fail(ProblemKind::kTooLarge, fmt::format("файл слишком велик для записи ККТ: {} байт", size.value));
      }
      return fail(ProblemKind::kTooLarge,
                  fmt::format("файл слишком велик для записи ККТ: больше {} байт", kMaxRecordSize));
    }
  }
  return ParseRecordIn(path, std::string_view(text, have), buffers);
}

}  // namespace report
