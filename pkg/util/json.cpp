#include "pkg/util/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>

#include "pkg/util/json_writer.h"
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

// The reader's tokens.
enum class Token {
  kTrue, kFalse, kNull, kString, kUnsigned, kInteger, kFloat,
  kBeginArray, kBeginObject, kEndArray, kEndObject, kNameSeparator, kValueSeparator,
  kError, kEnd,
};

// The kinds of error that messages name.
constexpr const char* kUnexpectedEnd = "неожиданный конец данных";
constexpr const char* kTrailing = "лишние символы после конца JSON";
constexpr const char* kBadNumber = "недопустимая запись числа";
constexpr const char* kBadString = "недопустимая строка";
constexpr const char* kBadLiteral = "недопустимое значение";
constexpr const char* kUnexpected = "неожиданный элемент";
constexpr const char* kOutOfRange = "число вне допустимого диапазона";

// The value of a hexadecimal digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hexadecimal digits from text[at] on, with `at` left after them;
// or -1, with `at` at the first character that is none (or at the end of the text).
int HexQuad(std::string_view text, size_t& at) {
  int v = 0;
  for (const size_t end = at + 4; at < end; ++at) {
    const int d = at < text.size() ? HexDigit(text[at]) : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Splits the text into tokens, and tells where each ended for the messages: as the
// number of characters taken, the last one included, the end of the text counting as
// one character once reached (a number ends with the character before the one that
// ends it). A failed token ends at the character that failed it, and tells the kind of
// error.
// REQUIRES: the text is valid UTF-8.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Token Scan() {
    if (!started_) {
      started_ = true;
      // A whole mark fails the text before it is scanned; a text that begins like one
      // fails where it stops being one, as a mark cut short.
      if (!text_.empty() && text_[0] == '\xEF') return Fail(EndOfMarkPrefix(), kUnexpected);
    }
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) {
      position_ = pos_ + 1;
      return Token::kEnd;
    }
    switch (text_[pos_]) {
      case '[': return Single(Token::kBeginArray);
      case ']': return Single(Token::kEndArray);
      case '{': return Single(Token::kBeginObject);
      case '}': return Single(Token::kEndObject);
      case ':': return Single(Token::kNameSeparator);
      case ',': return Single(Token::kValueSeparator);
      case '\0': return Single(Token::kEnd);  // a NUL ends the text
      case 't': return Literal("true", Token::kTrue);
      case 'f': return Literal("false", Token::kFalse);
      case 'n': return Literal("null", Token::kNull);
      case '"': return String();
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        return Number();
      default: return Fail(pos_, kBadLiteral);
    }
  }

  // Where the token just scanned ended (see above).
  size_t position() const { return position_; }
  // Of the last kString: the text, escapes resolved; a handler may move from it.
  std::string& string() { return buffer_; }
  double number() const { return number_; }
  int64_t integer() const { return integer_; }
  uint64_t unsigned_integer() const { return unsigned_; }
  // Of the last kError: the kind of error.
  const char* error() const { return error_; }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  Token Single(Token t) {
    position_ = ++pos_;
    return t;
  }

  // Fails the token at text_[at] (at the end of the text when at == size).
  Token Fail(size_t at, const char* why) {
    pos_ = at;
    position_ = at + 1;
    error_ = why;
    return Token::kError;
  }

  // The first position where the text differs from a byte-order mark.
  // REQUIRES: the text does not begin with a whole mark.
  size_t EndOfMarkPrefix() const {
    size_t at = 0;
    for (const char c : {'\xEF', '\xBB'}) {
      if (at == text_.size() || text_[at] != c) break;
      ++at;
    }
    return at;
  }

  Token Literal(std::string_view word, Token t) {
    for (size_t i = 1; i < word.size(); ++i) {
      if (pos_ + i == text_.size() || text_[pos_ + i] != word[i]) return Fail(pos_ + i, kBadLiteral);
    }
    pos_ += word.size();
    position_ = pos_;
    return t;
  }

  bool Digit(size_t at) const { return at < text_.size() && text_[at] >= '0' && text_[at] <= '9'; }

  Token Number() {
    const size_t start = pos_;
    size_t at = start;
    Token type = Token::kUnsigned;
    if (text_[at] == '-') {
      type = Token::kInteger;
      if (!Digit(++at)) return Fail(at, kBadNumber);
    }
    if (text_[at++] != '0') {
      while (Digit(at)) ++at;
    }
    if (at < text_.size() && text_[at] == '.') {
      type = Token::kFloat;
      if (!Digit(++at)) return Fail(at, kBadNumber);
      while (Digit(at)) ++at;
    }
    if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) {
      type = Token::kFloat;
      ++at;
      if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) {
        if (!Digit(++at)) return Fail(at, kBadNumber);
      } else if (!Digit(at)) {
        return Fail(at, kBadNumber);
      }
      while (Digit(at)) ++at;
    }
    pos_ = position_ = at;
    const char* first = text_.data() + start;
    const char* last = text_.data() + at;
    if (type == Token::kUnsigned && std::from_chars(first, last, unsigned_).ec == std::errc()) return type;
    if (type == Token::kInteger && std::from_chars(first, last, integer_).ec == std::errc()) return type;
    // a fraction, an exponent or an integer beyond 64 bits: the nearest double; beyond
    // the range of a double the infinity of its sign, below it the zero of its sign.
    // from_chars gets the digits with zeros after the last one, which leaves the value
    // as it is: with more than 19 digits libstdc++ computes the double in integers only.
    // Its shorter way multiplies doubles, which the i686 build does on the x87 unit,
    // rounding twice (about one number in a million came out one unit in the last place
    // off).
    const char* exponent = std::find_if(first, last, [](char c) { return c == 'e' || c == 'E'; });
    number_text_.assign(first, exponent);
    if (number_text_.find('.') == std::string::npos) number_text_ += '.';
    number_text_.append(20, '0');
    number_text_.append(exponent, last);
    const auto read = std::from_chars(number_text_.data(), number_text_.data() + number_text_.size(), number_);
    if (read.ec == std::errc::result_out_of_range) {
      const double magnitude = BeyondRange(start, at) ? HUGE_VAL : 0.0;
      number_ = text_[start] == '-' ? -magnitude : magnitude;
    }
    return Token::kFloat;
  }

  // Of a number at text_[first, last) that from_chars found out of range: whether it is
  // too large (or else too small) for a double. Its digits give a magnitude from
  // 10^(places-1) to 10^places; the exponent adds to that. Out of range, the sum is far
  // above 0 (about 309) or far below (about -323).
  bool BeyondRange(size_t first, size_t last) const {
    size_t at = first + (text_[first] == '-' ? 1 : 0);
    int64_t places = 0;
    bool point = false, nonzero = false;
    for (; at < last && text_[at] != 'e' && text_[at] != 'E'; ++at) {
      const char c = text_[at];
      if (c == '.') {
        point = true;
        continue;
      }
      nonzero = nonzero || c != '0';
      if (!point && nonzero) {
        ++places;  // a digit before the point, from the first that is not 0
      } else if (point && !nonzero) {
        --places;  // a 0 after the point, before the first digit that is not
      }
    }
    if (!nonzero) return false;
    int64_t exponent = 0;
    if (at < last) {
      ++at;
      const bool negative = text_[at] == '-';
      if (text_[at] == '+' || text_[at] == '-') ++at;
      for (; at < last; ++at) exponent = std::min<int64_t>(exponent * 10 + (text_[at] - '0'), int64_t{1} << 40);
      if (negative) exponent = -exponent;
    }
    return places + exponent > 0;
  }

  Token String() {
    buffer_.clear();
    size_t at = pos_ + 1;
    for (;;) {
      const size_t run = at;
      while (at < text_.size() && text_[at] != '"' && text_[at] != '\\' &&
             static_cast<unsigned char>(text_[at]) >= 0x20) {
        ++at;
      }
      buffer_.append(text_.data() + run, at - run);
      if (at == text_.size()) return Fail(at, kBadString);
      const char c = text_[at];
      if (c == '"') {
        pos_ = position_ = at + 1;
        return Token::kString;
      }
      if (c != '\\') return Fail(at, kBadString);
      if (++at == text_.size()) return Fail(at, kBadString);
      switch (text_[at++]) {
        case '"': buffer_ += '"'; break;
        case '\\': buffer_ += '\\'; break;
        case '/': buffer_ += '/'; break;
        case 'b': buffer_ += '\b'; break;
        case 'f': buffer_ += '\f'; break;
        case 'n': buffer_ += '\n'; break;
        case 'r': buffer_ += '\r'; break;
        case 't': buffer_ += '\t'; break;
        case 'u': {
          int code = HexQuad(text_, at);
          if (code < 0) return Fail(at, kBadString);
          if (code >= 0xD800 && code <= 0xDFFF) {
            // a high half followed by the escape of a low half is the character they
            // encode; any other surrogate is lone and reads as U+FFFD, and what follows
            // it is read on its own
            size_t low_at = at + 2;
            const int low = code <= 0xDBFF && at + 1 < text_.size() && text_[at] == '\\' && text_[at + 1] == 'u'
                                ? HexQuad(text_, low_at)
                                : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
              at = low_at;
            } else {
              code = 0xFFFD;
            }
          }
          AppendUtf8(buffer_, static_cast<char32_t>(code));
          break;
        }
        default: return Fail(at - 1, kBadString);
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;         // the next character to look at
  size_t position_ = 0;    // where the token just scanned ended
  bool started_ = false;
  std::string buffer_;
  std::string number_text_;  // a number as from_chars reads it
  double number_ = 0;
  int64_t integer_ = 0;
  uint64_t unsigned_ = 0;
  const char* error_ = "";
};

// Builds the tree of Parse from the events.
class TreeBuilder : public Events {
 public:
  void Null() override { Add(Value()); }
  void Bool(bool b) override { Add(Value(b)); }
  void Number(double d, std::optional<int64_t> integer) override {
    Add(integer ? Value::Integer(*integer, d) : Value::Number(d));
  }
  void String(std::string& s) override { Add(Value(std::move(s))); }
  void StartObject() override { Open(Value::EmptyObject()); }
  void Key(std::string& k) override { key_ = std::move(k); }
  void EndObject() override { stack_.pop_back(); }
  void StartArray() override { Open(Value::EmptyArray()); }
  void EndArray() override { stack_.pop_back(); }

  Value take() { return std::move(root_); }

 private:
  // Where the next value goes: the root, the end of the open array, or a member of the
  // open object under the key just read.
  Value* Place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = stack_.back();
    if (top->is_array()) {
      top->array().push_back(std::move(v));
      return &top->array().back();
    }
    top->object().emplace_back(std::move(key_), std::move(v));
    return &top->object().back().second;
  }
  void Add(Value v) { Place(std::move(v)); }
  void Open(Value container) { stack_.push_back(Place(std::move(container))); }

  Value root_;
  std::vector<Value*> stack_;  // open containers; pointers stay valid as only the top grows
  std::string key_;
};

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

// The text as the parser reads it: the input itself when it is valid UTF-8, otherwise a
// copy in `storage` with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string_view ReadableText(std::string_view input, std::string& storage) {
  if (IsValidUtf8(input)) return input;
  storage = SanitizeUtf8(input);
  return storage;
}

}  // namespace

Error ParseEvents(std::string_view input, Events& events) {
  if (input.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error::New("ошибка синтаксиса JSON в строке 1, столбце 1: метка порядка байтов (BOM) перед JSON");
  }
  std::string storage;
  const std::string_view text = ReadableText(input, storage);
  Lexer lexer(text);
  Token token = Token::kError;
  // The error at the token just scanned: its line, column and kind. `trailing`: the
  // token follows the whole value.
  auto fail = [&](bool trailing = false) {
    const char* kind = kUnexpected;
    if (token == Token::kEnd) {
      kind = kUnexpectedEnd;
    } else if (trailing) {
      kind = kTrailing;
    } else if (token == Token::kError) {
      kind = lexer.error();
    }
    return SyntaxError(text, lexer.position(), kind);
  };
  std::string open;  // the open containers, innermost last: 'a' an array, 'o' an object
  auto start = [&](char kind) {
    if (open.size() >= static_cast<size_t>(kMaxDepth)) return false;
    open += kind;
    return true;
  };
  const auto too_deep = [] { return Errorf("ошибка синтаксиса JSON: вложенность глубже {} уровней", kMaxDepth); };
  try {
    token = lexer.Scan();
    for (bool value_done = false;;) {
      if (!value_done) {
        switch (token) {
          case Token::kBeginObject:
            if (!start('o')) return too_deep();
            events.StartObject();
            if ((token = lexer.Scan()) == Token::kEndObject) {
              open.pop_back();
              events.EndObject();
              break;
            }
            if (token != Token::kString) return fail();
            events.Key(lexer.string());
            if ((token = lexer.Scan()) != Token::kNameSeparator) {
              return fail();
            }
            token = lexer.Scan();
            continue;
          case Token::kBeginArray:
            if (!start('a')) return too_deep();
            events.StartArray();
            if ((token = lexer.Scan()) == Token::kEndArray) {
              open.pop_back();
              events.EndArray();
              break;
            }
            continue;
          case Token::kFloat:
            if (!std::isfinite(lexer.number()) && !events.TakeOutOfRange()) {
              return SyntaxError(text, lexer.position(), kOutOfRange);
            }
            events.Number(lexer.number(), std::nullopt);
            break;
          case Token::kUnsigned: {
            const uint64_t u = lexer.unsigned_integer();
            std::optional<int64_t> exact;
            if (u <= static_cast<uint64_t>(INT64_MAX)) exact = static_cast<int64_t>(u);
            events.Number(static_cast<double>(u), exact);
            break;
          }
          case Token::kInteger: {
            const int64_t i = lexer.integer();
            events.Number(i == 0 ? -0.0 : static_cast<double>(i), i);  // the only zero with a sign is "-0"
            break;
          }
          case Token::kString: events.String(lexer.string()); break;
          case Token::kTrue: events.Bool(true); break;
          case Token::kFalse: events.Bool(false); break;
          case Token::kNull: events.Null(); break;
          default: return fail();  // no value
        }
      }
      // a value is complete: what may follow it
      value_done = false;
      if (open.empty()) {
        if ((token = lexer.Scan()) != Token::kEnd) return fail(/*trailing=*/true);
        return {};
      }
      token = lexer.Scan();
      if (open.back() == 'a') {
        if (token == Token::kValueSeparator) {
          token = lexer.Scan();
          continue;
        }
        if (token != Token::kEndArray) return fail();
        open.pop_back();
        events.EndArray();
        value_done = true;
        continue;
      }
      if (token == Token::kValueSeparator) {
        if ((token = lexer.Scan()) != Token::kString) return fail();
        events.Key(lexer.string());
        if ((token = lexer.Scan()) != Token::kNameSeparator) {
          return fail();
        }
        token = lexer.Scan();
        continue;
      }
      if (token != Token::kEndObject) return fail();
      open.pop_back();
      events.EndObject();
      value_done = true;
    }
  } catch (const std::exception&) {
    return Error::New("ошибка разбора JSON");
  }
}

Result<Value> Parse(std::string_view input) {
  TreeBuilder builder;
  if (Error err = ParseEvents(input, builder)) return err;
  return builder.take();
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

namespace {

Error WriteValue(const Value& v, Writer& w) {
  switch (v.type()) {
    case Type::kNull: w.Null(); return {};
    case Type::kBool: w.Bool(v.boolean()); return {};
    case Type::kString: w.String(v.string()); return {};
    case Type::kNumber: return w.Number(v.number(), v.exact_integer());
    case Type::kArray:
      w.StartArray();
      for (const Value& e : v.array()) {
        if (auto err = WriteValue(e, w)) return err;
      }
      w.EndArray();
      return {};
    case Type::kObject:
      w.StartObject();
      for (const Member& m : v.object()) {
        w.Key(m.first);
        if (auto err = WriteValue(m.second, w)) return err;
      }
      w.EndObject();
      return {};
  }
  return {};
}

}  // namespace

Result<std::string> Marshal(const Value& value) {
  std::string out;
  Writer writer(out, Layout::kIndented);
  if (auto err = WriteValue(value, writer)) return err;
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
