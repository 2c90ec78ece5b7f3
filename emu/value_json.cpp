/*
 * Converts between JSON and Variant, in both directions. ValueFromJson reads the short forms (a
 * text, true or false, a whole number of 32 bits, a date) itself and hands objects with "vt" to
 * Typed, which picks a check by type code. ValueToJson writes only the "vt" form, so its output
 * names the type even where a short form exists. IsBareType, IsRealType and RangeOf serve both
 * directions, so a change to one of them alters reading and writing together. No state is kept
 * between calls.
 */
#include "emu/value_json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "pkg/util/text.h"

namespace drvemu {
namespace {

namespace com = platform::com;
using com::Variant;
using json = nlohmann::json;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years start in March here, so the leap day comes last and needs no special case. For
  // 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Accepts neither signs nor spaces. The callers ask for at most four digits, so v stays far below
// overflow.
std::optional<int> Digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

bool IsIntegerType(uint16_t vt) {
  switch (vt) {
    case com::kVT_I1: case com::kVT_I2: case com::kVT_I4: case com::kVT_I8: case com::kVT_INT:
    case com::kVT_UI1: case com::kVT_UI2: case com::kVT_UI4: case com::kVT_UI8: case com::kVT_UINT:
    case com::kVT_INT_PTR: case com::kVT_UINT_PTR: case com::kVT_BOOL: case com::kVT_ERROR:
    case com::kVT_CY:
      return true;
    default:
      return false;
  }
}

bool IsRealType(uint16_t vt) { return vt == com::kVT_R4 || vt == com::kVT_R8 || vt == com::kVT_DATE; }

// Types whose Variant keeps only the type code.
bool IsBareType(uint16_t vt) {
  if (vt & (com::kVT_ARRAY | com::kVT_BYREF)) return true;
  switch (vt) {
    case com::kVT_EMPTY: case com::kVT_NULL: case com::kVT_DISPATCH: case com::kVT_UNKNOWN:
    case com::kVT_DECIMAL: case com::kVT_VARIANT:
      return true;
    default:
      return false;
  }
}

// The bounds differ in type because no single 64-bit type holds both INT64_MIN and UINT64_MAX.
struct Range {
  int64_t lo;
  uint64_t hi;
};

Range RangeOf(uint16_t vt) {
  switch (vt) {
    case com::kVT_I1: return {INT8_MIN, INT8_MAX};
    case com::kVT_I2: case com::kVT_BOOL: return {INT16_MIN, INT16_MAX};
    case com::kVT_I4: case com::kVT_INT: case com::kVT_ERROR: return {INT32_MIN, INT32_MAX};
    case com::kVT_UI1: return {0, UINT8_MAX};
    case com::kVT_UI2: return {0, UINT16_MAX};
    case com::kVT_UI4: case com::kVT_UINT: return {0, UINT32_MAX};
    case com::kVT_UI8: case com::kVT_UINT_PTR: return {0, UINT64_MAX};
    default: return {INT64_MIN, INT64_MAX};  // VT_I8, VT_INT_PTR, VT_CY
  }
}

util::Result<Variant> IntegerOf(uint16_t vt, const json& v) {
  if (vt == com::kVT_BOOL && v.is_boolean()) return Variant::Bool(v.get<bool>());
  const Range r = RangeOf(vt);
  // Must come before the next branch, because is_number_integer is also true for unsigned numbers,
  // and a value above INT64_MAX would turn negative there.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > r.hi) return util::Errorf("value {} is out of the range of VT {}", u, vt);
    return Variant::Of(vt, static_cast<int64_t>(u));  // VT_UI8 keeps its bits
  }
  if (v.is_number_integer()) {
    const auto i = v.get<int64_t>();
    // The i > 0 test keeps negative values out of the unsigned comparison, where -1 would look
    // like 2^64 - 1 and be refused.
    if (i < r.lo || (i > 0 && static_cast<uint64_t>(i) > r.hi)) {
      return util::Errorf("value {} is out of the range of VT {}", i, vt);
    }
    return Variant::Of(vt, i);
  }
  return util::Errorf("VT {} needs a whole number", vt);
}

util::Result<Variant> Typed(const json& j) {
  const json& code = j.at("vt");
  // A code of 2^63 or more turns negative in int64_t, so the lower bound catches it.
  if (!code.is_number_integer() || code.get<int64_t>() < 0 || code.get<int64_t>() > 0xFFFF) {
    return util::Error::New("\"vt\" must be a VARIANT type code (0..65535)");
  }
  const auto vt = static_cast<uint16_t>(code.get<int64_t>());
  for (const auto& [key, _] : j.items()) {
    if (key != "vt" && key != "value" && key != "utf16") return util::Errorf("unknown key \"{}\" in a typed value", key);
  }
  const bool has_value = j.contains("value");
  // Lists raw code units, for texts that UTF-8 cannot carry, such as one with an unpaired
  // surrogate; ValueToJson writes this form too.
  if (j.contains("utf16")) {
    if (vt != com::kVT_BSTR || has_value) return util::Error::New("\"utf16\" goes only with VT 8 and without \"value\"");
    const json& units = j.at("utf16");
    if (!units.is_array()) return util::Error::New("\"utf16\" must be a list of code units");
    std::u16string text;
    for (const json& u : units) {
      if (!u.is_number_integer() || u.get<int64_t>() < 0 || u.get<int64_t>() > 0xFFFF) {
        return util::Error::New("\"utf16\" holds a value that is no UTF-16 code unit");
      }
      text.push_back(static_cast<char16_t>(u.get<int64_t>()));
    }
    return Variant::Bstr(std::move(text));
  }
  if (IsBareType(vt)) {
    if (has_value) return util::Errorf("VT {} takes no value", vt);
    return Variant::Of(vt);
  }
  if (!has_value) return util::Errorf("VT {} needs a value", vt);
  const json& v = j.at("value");
  if (IsIntegerType(vt)) return IntegerOf(vt, v);
  if (IsRealType(vt)) {
    if (vt == com::kVT_DATE && v.is_string()) {
      auto d = OleDateFromText(v.get<std::string>());
      if (!d.ok()) return d.error;
      return Variant::Date(d.value);
    }
    if (!v.is_number()) return util::Errorf("VT {} needs a number", vt);
    double d = v.get<double>();
    // Rounds to what four bytes can hold, so 0.1 is kept as about 0.100000001.
    if (vt == com::kVT_R4) d = static_cast<float>(d);
    return Variant::Of(vt, 0, d);
  }
  if (vt == com::kVT_BSTR) {
    if (!v.is_string()) return util::Error::New("VT 8 needs a text");
    return Variant::Bstr(util::Utf8ToUtf16(v.get<std::string>()));
  }
  return util::Errorf("VT {} is not supported", vt);
}

}  // namespace

util::Result<double> OleDateFromText(std::string_view text) {
  auto bad = [&] { return util::Error::New("a date must read YYYY-MM-DD or YYYY-MM-DD HH:MM:SS"); };
  if (text.size() != 10 && text.size() != 19) return bad();
  auto y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
  if (!y || !mo || !d || text[4] != '-' || text[7] != '-') return bad();
  int h = 0, mi = 0, s = 0;
  if (text.size() == 19) {
    auto hh = Digits(text, 11, 2), mm = Digits(text, 14, 2), ss = Digits(text, 17, 2);
    if (text[10] != ' ' || text[13] != ':' || text[16] != ':' || !hh || !mm || !ss) return bad();
    h = *hh;
    mi = *mm;
    s = *ss;
  }
  // The month is tested before DaysInMonth uses it as an index, and the order of the || terms
  // guarantees that. 2023-02-29 fails here, since that month has 28 days.
  if (*y < 100 || *mo < 1 || *mo > 12 || *d < 1 || *d > DaysInMonth(*y, *mo) || h > 23 || mi > 59 || s > 59) {
    return util::Errorf("no such date or time: {}", text);
  }
  // Day 0 of an OLE date is 1899-12-30, so 2023-01-10 gives 19367 - (-25569) = 44936.
  const int64_t days = DaysFromCivil(*y, *mo, *d) - DaysFromCivil(1899, 12, 30);
  const double fraction = (h * 3600 + mi * 60 + s) / 86400.0;
  // In an OLE date the fraction counts away from zero even before day 0, so 1899-12-29 06:00 is
  // -1.25 and not -0.75.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

// The try also covers Typed, so an exception from the JSON library in either place comes back as
// an error.
util::Result<Variant> ValueFromJson(const json& j) {
  try {
    if (j.is_string()) return Variant::Bstr(util::Utf8ToUtf16(j.get<std::string>()));
    if (j.is_boolean()) return Variant::Bool(j.get<bool>());
    if (j.is_number_integer()) {
      // Unsigned numbers are compared as such, so a huge one cannot wrap into range. 2147483648 is
      // refused here and needs a wider type through "vt".
      if (j.is_number_unsigned() ? j.get<uint64_t>() > INT32_MAX
                                 : (j.get<int64_t>() < INT32_MIN || j.get<int64_t>() > INT32_MAX)) {
        return util::Error::New("a plain whole number is VT_I4 and must fit 32 bits (other types: {\"vt\": ...})");
      }
      return Variant::I4(static_cast<int32_t>(j.get<int64_t>()));
    }
    if (j.is_number()) return util::Error::New("a fractional number needs its type: {\"vt\": 5, \"value\": ...}");
    if (j.is_object()) {
      if (j.contains("date")) {
        if (j.size() != 1 || !j.at("date").is_string()) return util::Error::New("a date is {\"date\": \"YYYY-MM-DD[ HH:MM:SS]\"}");
        auto d = OleDateFromText(j.at("date").get<std::string>());
        if (!d.ok()) return d.error;
        return Variant::Date(d.value);
      }
      if (j.contains("vt")) return Typed(j);
    }
    return util::Error::New("not a value: a text, a whole number, true/false, {\"date\": ...} or {\"vt\": ...}");
  } catch (const std::exception& e) {
    return util::Errorf("bad value: {}", e.what());
  }
}

json ValueToJson(const Variant& value) {
  json j = json::object();
  j["vt"] = value.vt;
  if (IsBareType(value.vt)) return j;
  if (value.vt == com::kVT_BSTR) {
    const std::string utf8 = util::Utf16ToUtf8(value.text);
    // The round trip shows whether UTF-8 kept each code unit; if not, the units are written one by
    // one.
    if (util::Utf8ToUtf16(utf8) == value.text) {
      j["value"] = utf8;
    } else {
      json units = json::array();
      for (char16_t u : value.text) units.push_back(static_cast<int>(u));
      j["utf16"] = std::move(units);
    }
    return j;
  }
  if (IsRealType(value.vt)) {
    j["value"] = value.real;
    return j;
  }
  // Among the types RangeOf lists, this range belongs to VT_UI8 and VT_UINT_PTR alone. Casting
  // back to unsigned undoes the cast in IntegerOf; otherwise 2^64 - 1 would be written as -1.
  if (RangeOf(value.vt).lo == 0 && RangeOf(value.vt).hi == UINT64_MAX) {
    j["value"] = static_cast<uint64_t>(value.integer);
  } else {
    j["value"] = value.integer;
  }
  return j;
}

}  // namespace drvemu
