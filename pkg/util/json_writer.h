// Writing JSON: the one place where the program's JSON texts are laid out and escaped.
//
// Texts: <, > and & as \u003c, \u003e, \u0026, U+2028 and U+2029 escaped, \n \r \t,
// other control characters as \u00xx, each byte that is not valid UTF-8 as \ufffd;
// every other character as it is. Numbers: an integer literal exactly as that integer;
// any other number in the shortest form that reads back to the same double, plain
// decimal for 1e-6 <= |x| < 1e21 and exponent form otherwise ("1e+21", "1e-7").
//
// Layouts:
//   kIndented  each object member and array element on a line of its own, indented by
//              four blanks per level, a comma at the end of each line but the last;
//              each closing bracket on a line of its own at the indentation of its
//              opening line; an empty object or array as {} or []; no final line break.
//              An object member is the quoted key, ": " and the value.
//   kOneLine   kIndented without its line breaks and the indentation after them:
//              {"a": 1,"b": [1,2]}.
//   kCompact   kOneLine without the blank after each key: {"a":1,"b":[1,2]}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/util/error.h"

namespace util::json {

enum class Layout { kIndented, kOneLine, kCompact };

// Appends the events of one JSON value to a text, laid out as `layout` says. The writer
// only appends: the caller may hand on and clear the text between two calls, so a large
// document goes out in pieces. Not safe for concurrent use.
// REQUIRES: the calls form one value: a Key before each member of an object and only
// there, each Start matched by its End.
class Writer {
 public:
  // `out` must outlive the writer.
  Writer(std::string& out, Layout layout) : out_(out), layout_(layout) {}

  void Null();
  void Bool(bool b);
  // A number as Events::Number gives it. Fails for NaN and infinities, and then writes
  // nothing of the value (what came before it, a separator say, stays written).
  Error Number(double d, std::optional<int64_t> integer = std::nullopt);
  void Integer(int64_t i) { (void)Number(static_cast<double>(i), i); }
  void String(std::string_view s);
  void Key(std::string_view key);
  void StartObject();
  void EndObject();
  void StartArray();
  void EndArray();
  // A value already written as JSON text on one line, copied as it is.
  void Written(std::string_view json);

  // The number of containers open.
  size_t depth() const { return open_.size(); }

 private:
  // Before a value or a key: the separator and the line break its place needs.
  void Place();
  void Close(char bracket);
  void NewLine(size_t level);

  std::string& out_;
  const Layout layout_;
  std::string open_;       // per open container, innermost last: 'e' no member yet, 'm' some
  bool after_key_ = false;  // a key was written; its value comes next
};

// What Writer writes for a text, and for a number (fails, appending nothing, for NaN and
// infinities).
void AppendString(std::string_view s, std::string& out);
Error AppendNumber(double d, std::optional<int64_t> integer, std::string& out);

// The shortest text that reads back as the same double, in the form described above.
std::string FormatNumber(double d);

}  // namespace util::json
