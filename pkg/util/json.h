// JSON as the program reads and writes it.
//
// Reading (Parse): UTF-8 text; each byte that is not valid UTF-8 is replaced by U+FFFD
// first (a file saved in a single-byte code page still reads), and so is the escape of
// a lone surrogate ("\udc00", or "\ud800" not followed by the escape of a low half;
// a valid pair stays the character it encodes); a leading byte-order
// mark fails the text; a NUL character where the next token would begin is read as the
// end of the text; nesting deeper than kMaxDepth fails the text instead of
// exhausting the stack. Error messages give the line and column and never quote the
// text, so no value (a password, say) reaches the log through them.
//
// Events (ParseEvents): the same reading, each value reported as it is read instead of
// a tree being built; Parse builds its tree from these events.
//
// Records (ReadRecord): each key of an object, in document order, sets the field it
// matches exactly, or else without regard to letter case; a later key overwrites an
// earlier one; unknown keys are ignored; null leaves a field as it was (unless the field
// is Nullable); a value of the wrong JSON type fails the whole record.
//
// Writing (Marshal): the indented layout of json_writer.h, object members in stored
// order (Generic() sorts them in ascending byte order).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/util/error.h"
#include "pkg/util/json_writer.h"

namespace util::json {

inline constexpr int kMaxDepth = 10000;

enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}  // NOLINT
  Value(bool b) : type_(Type::kBool), bool_(b) {}  // NOLINT
  Value(std::string s) : type_(Type::kString), string_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : type_(Type::kString), string_(s) {}  // NOLINT
  Value(const char* s) : type_(Type::kString), string_(s) {}  // NOLINT
  Value(Array a) : type_(Type::kArray), array_(std::move(a)) {}  // NOLINT
  Value(Object o) : type_(Type::kObject), object_(std::move(o)) {}  // NOLINT
  // A number held as a double.
  static Value Number(double d);
  // A number read or made as an integer literal; written exactly as that integer.
  static Value Integer(int64_t i);
  // An integer literal whose double differs in sign from the integer ("-0").
  static Value Integer(int64_t i, double as_double);
  static Value EmptyObject() { return Value(Object{}); }
  static Value EmptyArray() { return Value(Array{}); }

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();  // iterative: deep nesting does not recurse

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::kNull; }
  bool is_object() const { return type_ == Type::kObject; }
  bool is_array() const { return type_ == Type::kArray; }
  bool is_string() const { return type_ == Type::kString; }

  bool boolean() const { return bool_; }
  double number() const { return number_; }
  // The exact integer of an integer literal (no fraction, no exponent) that fits 64
  // bits, or of Integer(); nullopt for every other number.
  std::optional<int64_t> exact_integer() const { return integer_; }
  const std::string& string() const { return string_; }
  const Array& array() const { return array_; }
  Array& array() { return array_; }
  const Object& object() const { return object_; }
  Object& object() { return object_; }

  // Object members: the last one with exactly this key, or null.
  const Value* Find(std::string_view key) const;
  // Replaces the last member with this key, or appends one.
  void Set(std::string key, Value value);

  // Deep equality (numbers by their double value, members in order).
  bool operator==(const Value& other) const;

 private:
  Type type_ = Type::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::optional<int64_t> integer_;
  std::string string_;
  Array array_;
  Object object_;
};

// A short name of a JSON type, for messages ("число", "текст", ...).
std::string_view TypeName(Type type);

// Parses one JSON text.
Result<Value> Parse(std::string_view text);

// What a parse reports, in document order: each scalar value, each object key before
// its value, and the start and end of each object and array. Nothing is reported about
// layout (white space, escapes).
class Events {
 public:
  virtual ~Events() = default;
  virtual void Null() = 0;
  virtual void Bool(bool b) = 0;
  // A number as Parse keeps it: `integer` is the exact value of an integer literal that
  // fits 64 bits (and `d` its double: -0.0 for "-0"); nullopt for every other number.
  virtual void Number(double d, std::optional<int64_t> integer) = 0;
  // `s` (UTF-8, escapes resolved) is valid for this call only; the handler may move from it.
  virtual void String(std::string& s) = 0;
  virtual void StartObject() = 0;
  // The key of the member whose value follows; as String.
  virtual void Key(std::string& key) = 0;
  virtual void EndObject() = 0;
  virtual void StartArray() = 0;
  virtual void EndArray() = 0;
  // A number beyond the range of a double (1e400), which fails the text for Parse. A
  // handler that returns true takes it instead: Number is called with the infinity of
  // its sign and the reading goes on. (Marshal and AppendNumber cannot write it.)
  virtual bool TakeOutOfRange() { return false; }
};

// Reads one JSON text as Parse does (the same replacements, errors and nesting limit),
// reporting it to `events` as it goes. On failure the events stop where the text went
// wrong (the containers opened until then are not closed) and the error that Parse
// would give is returned; a number out of range fails the text only when the handler
// does not take it (Events::TakeOutOfRange).
Error ParseEvents(std::string_view text, Events& events);

// The generic form of a value: objects with unique keys (a later key wins) in ascending
// byte order, every number as a double (12345678901234567890 becomes
// 12345678901234567000; -0 stays -0). This is how maps of any JSON value are kept.
Value Generic(Value value);

// Writes a value in the indented layout (Writer). Fails only for numbers that JSON
// cannot hold (NaN, infinities).
Result<std::string> Marshal(const Value& value);

// Reading records ---------------------------------------------------------------------

// The fields of one record, each a key and the reader that sets it from a non-null
// value. `path` names the value in messages ("shtrih[0].com_port").
class Fields {
 public:
  using Reader = std::function<Error(const Value& value, const std::string& path)>;

  Fields& Text(std::string key, std::string* out);
  Fields& Int32(std::string key, int32_t* out);
  Fields& Custom(std::string key, Reader reader);
  // A field whose reader also gets null (a later null can undo an earlier value).
  Fields& Nullable(std::string key, Reader reader);

  // Sets the fields from an object (null: nothing is set); anything else fails.
  Error Read(const Value& value, const std::string& path) const;

 private:
  struct Field {
    std::string key;
    Reader reader;
    bool takes_null = false;
  };
  std::vector<Field> fields_;
};

// A type error that names the value's path and both types, never the value.
Error TypeError(const std::string& path, std::string_view want, const Value& got);

}  // namespace util::json
