// Our JSON reader and writer against nlohmann-json, a reader written by others.
//
// 1. Any text: both readers accept it or both refuse it, and where both accept it they
//    read the same value. Where ours reads otherwise on purpose, the text is brought into
//    the form in which both must agree, or the outcome checked is ours alone:
//    - a leading byte-order mark: nlohmann passes over it, ours refuses the text;
//    - bytes that are not UTF-8: ours reads each as U+FFFD, nlohmann refuses the text
//      (it is given the text with those replacements);
//    - the escape of a lone surrogate: ours reads U+FFFD, nlohmann refuses the text (it
//      is given the text with such escapes rewritten as "\ufffd");
//    - nesting deeper than kMaxDepth: ours refuses, nlohmann has no limit;
//    - a number beyond the range of a double (1e400): ours refuses, nlohmann reads an
//      infinity;
//    - duplicate keys: compared as the generic value (Generic), where the later one wins
//      as in nlohmann's objects; both keep keys in byte order;
//    - "-0": ours keeps the sign of the zero, nlohmann reads the integer 0; numbers are
//      compared as doubles, where -0 == 0.
//    Values nested deeper than kMaxCompareDepth are only accepted or refused alike.
// 2. A value made from the bytes, and each value read in 1: what our writer writes in
//    either layout nlohmann reads as the same value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/util/json.h"
#include "pkg/util/json_writer.h"
#include "pkg/util/text.h"

namespace {

using util::json::Type;
using util::json::Value;

void Require(bool ok) {
  if (!ok) std::abort();
}

// Whether `ours`, a generic value, is the value nlohmann read. Recursion as deep as the
// reader's limit, as Marshal's.
bool Same(const Value& ours, const nlohmann::json& theirs) {
  switch (ours.type()) {
    case Type::kNull: return theirs.is_null();
    case Type::kBool: return theirs.is_boolean() && theirs.get<bool>() == ours.boolean();
    case Type::kNumber:
      if (theirs.is_number_unsigned()) return static_cast<double>(theirs.get<uint64_t>()) == ours.number();
      if (theirs.is_number_integer()) return static_cast<double>(theirs.get<int64_t>()) == ours.number();
      return theirs.is_number_float() && theirs.get<double>() == ours.number();
    case Type::kString: return theirs.is_string() && theirs.get_ref<const std::string&>() == ours.string();
    case Type::kArray: {
      if (!theirs.is_array() || theirs.size() != ours.array().size()) return false;
      for (size_t i = 0; i < theirs.size(); ++i) {
        if (!Same(ours.array()[i], theirs[i])) return false;
      }
      return true;
    }
    case Type::kObject: {
      if (!theirs.is_object() || theirs.size() != ours.object().size()) return false;
      auto it = theirs.begin();
      for (const util::json::Member& m : ours.object()) {
        if (it.key() != m.first || !Same(m.second, it.value())) return false;
        ++it;
      }
      return true;
    }
  }
  return false;
}

// The nesting of a value: 0 for a scalar. Without recursion.
size_t Depth(const Value& root) {
  size_t deepest = 0;
  std::vector<std::pair<const Value*, size_t>> pending = {{&root, 0}};
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    for (const Value& e : v->array()) pending.emplace_back(&e, depth + 1);
    for (const util::json::Member& m : v->object()) pending.emplace_back(&m.second, depth + 1);
  }
  return deepest;
}

// Values are compared and written again only up to this nesting: Generic, Marshal and
// the comparison recurse, and under the sanitizers a frame costs too much stack for
// the reader's whole limit.
constexpr size_t kMaxCompareDepth = 1000;

bool HasInfinity(const nlohmann::json& j) {
  if (j.is_number_float()) return std::isinf(j.get<double>());
  if (j.is_structured()) {
    for (const auto& e : j) {
      if (HasInfinity(e)) return true;
    }
  }
  return false;
}

// The text with each escape of a lone surrogate rewritten as "\ufffd" (both are six
// characters). Escapes are taken in pairs of characters from each backslash on.
std::string WithoutLoneSurrogates(std::string text) {
  auto surrogate_at = [&text](size_t at) {
    if (at + 5 >= text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int v = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
      const char c = text[i];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v >= 0xD800 && v <= 0xDFFF ? v : -1;
  };
  for (size_t i = text.find('\\'); i != std::string::npos; i = text.find('\\', i)) {
    const int v = surrogate_at(i);
    if (v < 0) {
      i += 2;  // the escaped character, a backslash included
    } else if (v <= 0xDBFF && surrogate_at(i + 6) >= 0xDC00) {
      i += 12;  // a valid pair
    } else {
      text.replace(i, 6, "\\ufffd");
      i += 6;
    }
  }
  return text;
}

// Feeds a value to a writer, as the parser's events would.
void Write(const Value& v, util::json::Writer& w) {
  switch (v.type()) {
    case Type::kNull: w.Null(); break;
    case Type::kBool: w.Bool(v.boolean()); break;
    case Type::kNumber: Require(!w.Number(v.number(), v.exact_integer())); break;
    case Type::kString: w.String(v.string()); break;
    case Type::kArray:
      w.StartArray();
      for (const Value& e : v.array()) Write(e, w);
      w.EndArray();
      break;
    case Type::kObject:
      w.StartObject();
      for (const util::json::Member& m : v.object()) {
        w.Key(m.first);
        Write(m.second, w);
      }
      w.EndObject();
      break;
  }
}

// Our writer's texts of a value, both layouts, read by nlohmann and by ours.
void CheckWritten(const Value& value) {
  const Value generic = util::json::Generic(value);
  auto indented = util::json::Marshal(value);
  Require(indented.ok());
  std::string one_line;
  util::json::Writer writer(one_line, util::json::Layout::kOneLine);
  Write(value, writer);
  Require(writer.depth() == 0);
  for (const std::string* text : {&indented.value, &one_line}) {
    Require(nlohmann::json::accept(*text));
    Require(Same(generic, nlohmann::json::parse(*text)));
  }
}

// A value made from the bytes: texts of any bytes, numbers of any bits.
class Maker {
 public:
  explicit Maker(std::string_view bytes) : bytes_(bytes) {}

  Value Make(int depth) {
    switch (Byte() % 8) {
      case 0: return Value();
      case 1: return Value(Byte() % 2 == 1);
      case 2: {
        double d;
        const uint64_t bits = Bits();
        std::memcpy(&d, &bits, sizeof d);
        return std::isfinite(d) ? Value::Number(d) : Value::Number(0);
      }
      case 3: return Value::Integer(static_cast<int64_t>(Bits()));
      case 4: case 5: return Value(Text());
      case 6: {
        util::json::Array a;
        for (int n = depth < 6 ? Byte() % 5 : 0; n > 0; --n) a.push_back(Make(depth + 1));
        return Value(std::move(a));
      }
      default: {
        util::json::Object o;
        for (int n = depth < 6 ? Byte() % 5 : 0; n > 0; --n) {
          std::string key = Text();
          o.emplace_back(std::move(key), Make(depth + 1));
        }
        return Value(std::move(o));
      }
    }
  }

 private:
  uint8_t Byte() { return at_ < bytes_.size() ? static_cast<uint8_t>(bytes_[at_++]) : 0; }
  uint64_t Bits() {
    uint64_t b = 0;
    for (int i = 0; i < 8; ++i) b = b << 8 | Byte();
    return b;
  }
  std::string Text() {
    const size_t want = Byte() % 16;
    const size_t n = std::min(want, bytes_.size() - at_);
    std::string s(bytes_.substr(at_, n));
    at_ += n;
    return util::SanitizeUtf8(s);  // what the writer writes for bytes that are not UTF-8
  }

  std::string_view bytes_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // 1. Reading.
  auto ours = util::json::Parse(input);
  const bool mark = input.substr(0, 3) == "\xEF\xBB\xBF";
  std::string theirs_text = WithoutLoneSurrogates(util::SanitizeUtf8(input.substr(mark ? 3 : 0)));
  nlohmann::json theirs = nlohmann::json::parse(theirs_text, nullptr, /*allow_exceptions=*/false);
  const bool they_accept = !theirs.is_discarded();
  if (mark) {
    Require(!ours.ok());
  } else if (ours.ok()) {
    Require(they_accept);
    if (Depth(ours.value) <= kMaxCompareDepth) {
      const Value generic = util::json::Generic(std::move(ours.value));
      Require(Same(generic, theirs));
      CheckWritten(generic);
    }
  } else if (they_accept) {
    const std::string& why = ours.error.message();
    const bool too_deep = why.find("вложенность глубже") != std::string::npos;
    const bool out_of_range = why.find("число вне допустимого диапазона") != std::string::npos;
    Require(too_deep || (out_of_range && HasInfinity(theirs)));
  }

  // 2. Writing a value made from the bytes.
  Maker maker(input);
  CheckWritten(maker.Make(0));
  return 0;
}
