#include "pkg/util/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>

#include <nlohmann/json.hpp>

#include "pkg/util/text.h"

namespace util::json {

// Value ------------------------------------------------------------------------------

Value::~Value() {
  if (array_.empty() && object_.empty()) return;
  // Take the children apart without recursion, so that a deeply nested document
  // cannot exhaust the stack when it is dropped.
  std::vector<Value> pending;
  auto take_children = [&pending](Value& v) {
    for (Value& child : v.array_) pending.push_back(std::move(child));
    for (Member& m : v.object_) pending.push_back(std::move(m.second));
    v.array_.clear();
    v.object_.clear();
  };
  take_children(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    take_children(v);
  }
}

Value Value::Number(double d) {
  Value v;
  v.type_ = Type::kNumber;
  v.number_ = d;
  return v;
}

Value Value::Integer(int64_t i) { return Integer(i, static_cast<double>(i)); }

Value Value::Integer(int64_t i, double as_double) {
  Value v = Number(as_double);
  v.integer_ = i;
  return v;
}

const Value* Value::Find(std::string_view key) const {
  for (auto it = object_.rbegin(); it != object_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

void Value::Set(std::string key, Value value) {
  for (auto it = object_.rbegin(); it != object_.rend(); ++it) {
    if (it->first == key) {
      it->second = std::move(value);
      return;
    }
  }
  object_.emplace_back(std::move(key), std::move(value));
}

bool Value::operator==(const Value& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::kNull: return true;
    case Type::kBool: return bool_ == o.bool_;
    case Type::kNumber: return number_ == o.number_ && std::signbit(number_) == std::signbit(o.number_);
    case Type::kString: return string_ == o.string_;
    case Type::kArray: return array_ == o.array_;
    case Type::kObject: return object_ == o.object_;
  }
  return false;
}

std::string_view TypeName(Type type) {
  switch (type) {
    case Type::kNull: return "null";
    case Type::kBool: return "логическое значение";
    case Type::kNumber: return "число";
    case Type::kString: return "текст";
    case Type::kArray: return "список";
    case Type::kObject: return "объект";
  }
  return "?";
}

// Parsing ----------------------------------------------------------------------------

namespace {

// An input iterator that tells how many characters the parser has taken.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char* base, size_t* taken) : p_(p), base_(base), taken_(taken) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *taken_ = static_cast<size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char* base_;
  size_t* taken_;
};

using nl = nlohmann::json;

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const size_t* taken) : text_(text), taken_(taken) {}

  bool null() { return Add(Value()); }
  bool boolean(bool b) { return Add(Value(b)); }
  bool number_integer(nl::number_integer_t i) {
    Value v = Value::Integer(i);
    if (i == 0 && LiteralIsNegativeZero()) v = Value::Integer(0, -0.0);
    return Add(std::move(v));
  }
  bool number_unsigned(nl::number_unsigned_t u) {
    if (u <= static_cast<uint64_t>(INT64_MAX)) return Add(Value::Integer(static_cast<int64_t>(u)));
    return Add(Value::Number(static_cast<double>(u)));
  }
  bool number_float(nl::number_float_t d, const nl::string_t& /*raw*/) { return Add(Value::Number(d)); }
  bool string(nl::string_t& s) { return Add(Value(std::move(s))); }
  bool binary(nl::binary_t& /*b*/) { return false; }
  bool start_object(std::size_t /*n*/) { return Open(Value::EmptyObject()); }
  bool key(nl::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t /*n*/) { return Open(Value::EmptyArray()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    error_position_ = position;
    error_reason_ = ex.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  size_t error_position() const { return error_position_; }
  const std::string& error_reason() const { return error_reason_; }
  Value take() { return std::move(root_); }

 private:
  bool Add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value* top = stack_.back();
    if (top->is_array()) {
      top->array().push_back(std::move(v));
    } else {
      top->object().emplace_back(std::move(key_), std::move(v));
    }
    return true;
  }

  bool Open(Value container) {
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      too_deep_ = true;
      return false;
    }
    Value* placed;
    if (stack_.empty()) {
      root_ = std::move(container);
      placed = &root_;
    } else if (stack_.back()->is_array()) {
      stack_.back()->array().push_back(std::move(container));
      placed = &stack_.back()->array().back();
    } else {
      stack_.back()->object().emplace_back(std::move(key_), std::move(container));
      placed = &stack_.back()->object().back().second;
    }
    stack_.push_back(placed);
    return true;
  }

  bool Close() {
    stack_.pop_back();
    return true;
  }

  // The integer literal just read was "-0". The parser has taken the literal and, unless
  // the literal ends the text, the one character after it.
  bool LiteralIsNegativeZero() const {
    size_t end = *taken_;
    if (end > text_.size()) end = text_.size();
    if (end > 0 && !(text_[end - 1] >= '0' && text_[end - 1] <= '9')) --end;
    return end >= 2 && text_[end - 2] == '-' && text_[end - 1] == '0';
  }

  std::string_view text_;
  const size_t* taken_;
  Value root_;
  std::vector<Value*> stack_;  // open containers; pointers stay valid as only the top grows
  std::string key_;
  bool too_deep_ = false;
  size_t error_position_ = 0;
  std::string error_reason_;
};

std::string_view DescribeSyntaxError(const std::string& what) {
  // The parser's own texts quote the input; only their kind is passed on.
  if (what.find("unexpected end of input") != std::string::npos) return "неожиданный конец данных";
  if (what.find("expected end of input") != std::string::npos) return "лишние символы после конца JSON";
  if (what.find("number overflow") != std::string::npos) return "число вне допустимого диапазона";
  if (what.find("invalid number") != std::string::npos) return "недопустимая запись числа";
  if (what.find("invalid string") != std::string::npos) return "недопустимая строка";
  if (what.find("invalid literal") != std::string::npos) return "недопустимое значение";
  return "неожиданный элемент";
}

Error SyntaxError(std::string_view text, size_t position, std::string_view reason) {
  // position counts the characters taken, the offending one included
  size_t at = position > 0 ? position - 1 : 0;
  if (at > text.size()) at = text.size();
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') ++line, line_start = i + 1;
  }
  size_t column = 1;
  for (size_t i = line_start; i < at;) {
    DecodeUtf8(text, i);
    ++column;
  }
  return Errorf("ошибка синтаксиса JSON в строке {}, столбце {}: {}", line, column, reason);
}

// The value of the four hexadecimal digits at text[at], or -1.
int HexQuad(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    v = v * 16 + d;
  }
  return v;
}

// Rewrites each escape of a lone surrogate (a high half not followed by the escape of a
// low half, or a low half on its own) to the escape of U+FFFD, in place: the parser
// rejects such escapes, yet they are valid JSON text. Both escapes have six characters,
// so positions in error messages stay those of the file. Escapes are taken in pairs of
// characters from each backslash on, so "\\udc00" (an escaped backslash and text) is
// left alone; a backslash outside a string is an error either way.
void ReplaceLoneSurrogateEscapes(std::string& text) {
  auto surrogate_at = [&text](size_t at) {  // the escape's value when it is a surrogate
    if (at + 1 >= text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    const int v = HexQuad(text, at + 2);
    return v >= 0xD800 && v <= 0xDFFF ? v : -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const int v = surrogate_at(i);
    if (v < 0) {
      ++i;  // the escaped character, a backslash included
      continue;
    }
    if (v <= 0xDBFF) {
      const int low = surrogate_at(i + 6);
      if (low >= 0xDC00) {
        i += 11;  // a valid pair
        continue;
      }
    }
    text.replace(i, 6, "\\ufffd");
    i += 5;
  }
}

}  // namespace

Result<Value> Parse(std::string_view input) {
  if (input.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error::New("ошибка синтаксиса JSON в строке 1, столбце 1: метка порядка байтов (BOM) перед JSON");
  }
  std::string text = SanitizeUtf8(input);
  ReplaceLoneSurrogateEscapes(text);
  size_t taken = 0;
  TreeBuilder builder(text, &taken);
  CountingIterator first(text.data(), text.data(), &taken);
  CountingIterator last(text.data() + text.size(), text.data(), &taken);
  bool ok = false;
  try {
    ok = nl::sax_parse(first, last, &builder, nl::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return Error::New("ошибка разбора JSON");
  }
  if (ok) return builder.take();
  if (builder.too_deep()) {
    return Errorf("ошибка синтаксиса JSON: вложенность глубже {} уровней", kMaxDepth);
  }
  return SyntaxError(text, builder.error_position(), DescribeSyntaxError(builder.error_reason()));
}

Value Generic(Value v) {
  switch (v.type()) {
    case Type::kNumber:
      return Value::Number(v.number());
    case Type::kArray:
      for (Value& e : v.array()) e = Generic(std::move(e));
      return v;
    case Type::kObject: {
      std::map<std::string, Value> sorted;  // std::string orders by bytes, as unsigned
      for (Member& m : v.object()) sorted[std::move(m.first)] = Generic(std::move(m.second));
      Object out;
      out.reserve(sorted.size());
      for (auto& [k, e] : sorted) out.emplace_back(k, std::move(e));
      return Value(std::move(out));
    }
    default:
      return v;
  }
}

// Writing ----------------------------------------------------------------------------

std::string FormatNumber(double d) {
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  const double a = std::fabs(d);
  // The shortest digits that read back as d, and their decimal exponent.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  if (a >= 1e-6 && a < 1e21) {
    const size_t e = s.find('e');
    const int exponent = std::stoi(s.substr(e + 1));
    std::string digits;
    for (size_t i = 0; i < e; ++i) {
      if (s[i] >= '0' && s[i] <= '9') digits += s[i];
    }
    std::string out = d < 0 ? "-" : "";
    if (exponent >= 0) {
      const size_t int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits + std::string(int_len - digits.size(), '0');
      } else {
        out += digits.substr(0, int_len) + "." + digits.substr(int_len);
      }
    } else {
      out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    }
    return out;
  }
  // "1e-07" -> "1e-7", "1e+021" never occurs but would be handled alike
  const size_t e = s.find('e');
  if (e != std::string::npos && e + 2 < s.size()) {
    size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
  }
  return s;
}

namespace {

void WriteString(std::string_view s, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    const auto c = DecodeUtf8(s, pos);
    if (!c) {
      out += "\\ufffd";
      continue;
    }
    switch (*c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        if (*c < 0x20) {
          out += "\\u00";
          out += kHex[*c >> 4];
          out += kHex[*c & 0xF];
        } else {
          out.append(s.substr(start, pos - start));
        }
    }
  }
  out += '"';
}

Error WriteValue(const Value& v, int depth, std::string& out) {
  switch (v.type()) {
    case Type::kNull: out += "null"; return {};
    case Type::kBool: out += v.boolean() ? "true" : "false"; return {};
    case Type::kString: WriteString(v.string(), out); return {};
    case Type::kNumber:
      if (v.exact_integer()) {
        out += std::to_string(*v.exact_integer());
        return {};
      }
      if (!std::isfinite(v.number())) return Error::New("число, которое нельзя записать в JSON (NaN или бесконечность)");
      out += FormatNumber(v.number());
      return {};
    case Type::kArray:
    case Type::kObject: {
      const bool is_array = v.is_array();
      const size_t n = is_array ? v.array().size() : v.object().size();
      if (n == 0) {
        out += is_array ? "[]" : "{}";
        return {};
      }
      out += is_array ? "[\n" : "{\n";
      for (size_t i = 0; i < n; ++i) {
        out.append(static_cast<size_t>(depth + 1) * 4, ' ');
        const Value* e = &(is_array ? v.array()[i] : v.object()[i].second);
        if (!is_array) {
          WriteString(v.object()[i].first, out);
          out += ": ";
        }
        if (auto err = WriteValue(*e, depth + 1, out)) return err;
        out += i + 1 < n ? ",\n" : "\n";
      }
      out.append(static_cast<size_t>(depth) * 4, ' ');
      out += is_array ? ']' : '}';
      return {};
    }
  }
  return {};
}

}  // namespace

Result<std::string> Marshal(const Value& value) {
  std::string out;
  if (auto err = WriteValue(value, 0, out)) return err;
  return out;
}

// Records ----------------------------------------------------------------------------

Error TypeError(const std::string& path, std::string_view want, const Value& got) {
  return Errorf("неверный тип значения «{}»: ожидается {}, получено: {}", path, want, TypeName(got.type()));
}

Fields& Fields::Text(std::string key, std::string* out) {
  return Custom(std::move(key), [out](const Value& v, const std::string& path) -> Error {
    if (!v.is_string()) return TypeError(path, "текст", v);
    *out = v.string();
    return {};
  });
}

Fields& Fields::Int32(std::string key, int32_t* out) {
  return Custom(std::move(key), [out](const Value& v, const std::string& path) -> Error {
    if (v.type() != Type::kNumber) return TypeError(path, "целое число", v);
    const auto i = v.exact_integer();
    if (!i || *i < INT32_MIN || *i > INT32_MAX) {
      return Errorf("неверное значение «{}»: ожидается целое число от -2147483648 до 2147483647 без дробной части и экспоненты",
                    path);
    }
    *out = static_cast<int32_t>(*i);
    return {};
  });
}

Fields& Fields::Custom(std::string key, Reader reader) {
  fields_.push_back({std::move(key), std::move(reader), false});
  return *this;
}

Fields& Fields::Nullable(std::string key, Reader reader) {
  fields_.push_back({std::move(key), std::move(reader), true});
  return *this;
}

Error Fields::Read(const Value& value, const std::string& path) const {
  if (value.is_null()) return {};
  if (!value.is_object()) return TypeError(path.empty() ? std::string("(корень)") : path, "объект", value);
  for (const Member& m : value.object()) {
    const Field* field = nullptr;
    for (const Field& f : fields_) {
      if (f.key == m.first) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) {
      for (const Field& f : fields_) {
        if (EqualFoldKey(f.key, m.first)) {
          field = &f;
          break;
        }
      }
    }
    if (field == nullptr || (m.second.is_null() && !field->takes_null)) continue;
    if (auto err = field->reader(m.second, path.empty() ? field->key : path + "." + field->key)) return err;
  }
  return {};
}

}  // namespace util::json
