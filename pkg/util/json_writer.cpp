/*
 * Turns a series of calls into JSON text appended to one string. Place runs ahead of each value
 * and key and picks the comma and line break from two pieces of state: one letter per open
 * container, and a flag saying that a key was just written. Starting a container pushes a letter,
 * Close pops it. The text and number functions below use none of that state, so they also serve a
 * plain string, and they rely on the UTF-8 helpers for finding and decoding characters.
 */
#include "pkg/util/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "pkg/util/text.h"

namespace util::json {

// Writer ------------------------------------------------------------------------------

void Writer::NewLine(size_t level) {
  out_ += '\n';
  out_.append(level * 4, ' ');
}

void Writer::Place() {
  // The key already brought the comma and line break, so its value gets neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  if (open_.back() == 'm') out_ += ',';
  open_.back() = 'm';
  if (layout_ == Layout::kIndented) NewLine(open_.size());
}

void Writer::Close(char bracket) {
  // Read before the pop; an empty container closes on its opening line, giving {} or [].
  const bool members = open_.back() == 'm';
  open_.pop_back();
  if (members && layout_ == Layout::kIndented) NewLine(open_.size());
  out_ += bracket;
}

void Writer::Null() {
  Place();
  out_ += "null";
}

void Writer::Bool(bool b) {
  Place();
  out_ += b ? "true" : "false";
}

Error Writer::Number(double d, std::optional<int64_t> integer) {
  Place();
  return AppendNumber(d, integer, out_);
}

void Writer::String(std::string_view s) {
  Place();
  AppendString(s, out_);
}

void Writer::Key(std::string_view key) {
  Place();
  AppendString(key, out_);
  out_ += layout_ == Layout::kCompact ? ":" : ": ";
  after_key_ = true;
}

void Writer::StartObject() {
  // Place must mark the parent before the new letter is pushed, or the bracket would count as its
  // own container's first member.
  Place();
  out_ += '{';
  open_ += 'e';
}

void Writer::EndObject() { Close('}'); }

void Writer::StartArray() {
  Place();
  out_ += '[';
  open_ += 'e';
}

void Writer::EndArray() { Close(']'); }

void Writer::Written(std::string_view json) {
  Place();
  out_ += json;
}

// Texts and numbers ---------------------------------------------------------------------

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
    // 1500 is "1.5e+03": digits "15", int_len 4, two zeros added. 12.5 has digits "125" and
    // int_len 2, so the point falls inside. 0.00025 has exponent -4, so three zeros precede "25".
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
  // e + 2 steps over the sign of the exponent; the loop keeps at least one digit.
  if (e != std::string::npos && e + 2 < s.size()) {
    size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
  }
  return s;
}

void AppendString(std::string_view s, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  // the bytes that are written as they are: printable ASCII but for ", \, <, > and &
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return plain;
  }();
  out += '"';
  for (size_t pos = 0; pos < s.size();) {
    // Ordinary text is copied in whole runs; only the character that ends a run is decoded.
    const size_t run = PlainRunEnd(s, pos, kPlain);
    out.append(s.data() + pos, run - pos);
    if (run == s.size()) break;
    pos = run;
    const auto c = DecodeUtf8(s, pos);
    if (!c) {
      // DecodeUtf8 has moved pos on by one byte, so the loop advances and each bad byte gets its
      // own escape.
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
          out.append(s.substr(run, pos - run));
        }
    }
  }
  out += '"';
}

Error AppendNumber(double d, std::optional<int64_t> integer, std::string& out) {
  // The integer wins and d is ignored, which keeps values exact that a double would round.
  if (integer) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, *integer).ptr);
    return {};
  }
  if (!std::isfinite(d)) return Error::New("число, которое нельзя записать в JSON (NaN или бесконечность)");
  out += FormatNumber(d);
  return {};
}

}  // namespace util::json
