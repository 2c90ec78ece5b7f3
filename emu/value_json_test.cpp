/*
 * Tables of JSON texts and dates go through ValueFromJson, ValueToJson and OleDateFromText, and
 * gtest compares what comes back. Accepted forms, refused forms and the way out to text and back
 * have a test each, while the date conversion is tested both directly and through VT_DATE values.
 * The tests share no state, so their order does not matter. The loops add the case's text to each
 * failure message, since the line number alone would not tell which row failed.
 */
#include "emu/value_json.h"

#include <gtest/gtest.h>

#include "pkg/testing/matchers.h"

namespace drvemu {
namespace {

namespace com = platform::com;
using com::Variant;
using nlohmann::json;
using test::IsOk;

TEST(ValueJson, ReadsEveryBenchForm) {
  struct Case {
    const char* text;
    // The largest VT_UI8 is expected as -1 because 18446744073709551615 has the same 64 bits. A
    // VT_BOOL keeps the number it is given: JSON true becomes -1, but an explicit 1 stays 1.
    Variant want;
  } cases[] = {
      {R"("ШТРИХ-М-01Ф")", Variant::Bstr(u"ШТРИХ-М-01Ф")},
      {R"("")", Variant::Bstr(u"")},
      {"16", Variant::I4(16)},
      {"-2147483648", Variant::I4(INT32_MIN)},
      {"true", Variant::Of(com::kVT_BOOL, -1)},
      {"false", Variant::Of(com::kVT_BOOL, 0)},
      {R"({"vt": 8, "value": " 16 "})", Variant::Bstr(u" 16 ")},
      {R"({"vt": 5, "value": 4.2})", Variant::R8(4.2)},
      {R"({"vt": 4, "value": 0.1})", Variant::Of(com::kVT_R4, 0, static_cast<float>(0.1))},
      {R"({"vt": 19, "value": 4294967295})", Variant::Of(com::kVT_UI4, 4294967295)},
      {R"({"vt": 20, "value": 4294967301})", Variant::I8(4294967301)},
      {R"({"vt": 21, "value": 18446744073709551615})", Variant::Of(com::kVT_UI8, -1)},
      {R"({"vt": 2, "value": -32768})", Variant::Of(com::kVT_I2, -32768)},
      {R"({"vt": 16, "value": -1})", Variant::Of(com::kVT_I1, -1)},
      {R"({"vt": 17, "value": 255})", Variant::Of(com::kVT_UI1, 255)},
      {R"({"vt": 11, "value": 1})", Variant::Of(com::kVT_BOOL, 1)},
      {R"({"vt": 11, "value": true})", Variant::Of(com::kVT_BOOL, -1)},
      {R"({"vt": 0})", Variant::Empty()},
      {R"({"vt": 1})", Variant::Null()},
      {R"({"vt": 9})", Variant::Of(com::kVT_DISPATCH)},
      {R"({"vt": 8195})", Variant::Of(com::kVT_ARRAY | com::kVT_I4)},
      {R"({"vt": 7, "value": 45356.5})", Variant::Date(45356.5)},
      {R"({"vt": 7, "value": "2024-03-05 12:00:00"})", Variant::Date(45356.5)},
      {R"({"vt": 8, "utf16": [55296, 65]})", Variant::Bstr(std::u16string{char16_t(0xD800), u'A'})},
      {R"({"vt": 8, "value": "a\u0000b"})", Variant::Bstr(std::u16string(u"a\0b", 3))},
  };
  for (const auto& c : cases) {
    auto got = ValueFromJson(json::parse(c.text));
    // A refused text ends the whole test here, so got.value is not read from a failed result and
    // the later rows do not run.
    ASSERT_THAT(got, IsOk()) << c.text;
    EXPECT_EQ(got.value.vt, c.want.vt) << c.text;
    EXPECT_EQ(got.value, c.want) << c.text;
  }
}

TEST(ValueJson, RefusesWhatIsNoValue) {
  // Several rows sit one step past a limit: 2147483648 for VT_I4, 32768 for VT_I2, 65536 for a
  // UTF-16 code unit.
  const char* cases[] = {
      "4.5",                                   // a fraction needs its type
      "2147483648",                            // a plain number is VT_I4
      "null", "[1]", "{}",
      R"({"date": "2024-02-30"})",             // no such day
      R"({"date": "2024-03-05T14:07:09"})",
      R"({"date": "2024-3-5"})",
      R"({"date": "2024-03-05 24:00:00"})",
      R"({"date": "2024-03-05", "x": 1})",
      R"({"vt": 3, "value": 2147483648})",     // beyond the type's range
      R"({"vt": 17, "value": -1})",
      R"({"vt": 2, "value": 32768})",
      R"({"vt": 3, "value": "16"})",           // the value must be of the type's kind
      R"({"vt": 3, "value": 1.5})",
      R"({"vt": 8, "value": 16})",
      R"({"vt": 3})",                          // a value is needed
      R"({"vt": 0, "value": 1})",              // and not allowed here
      R"({"vt": 8, "utf16": [65536]})",
      R"({"vt": 3, "utf16": [65]})",
      R"({"vt": 3, "value": 1, "extra": 2})",
      R"({"vt": 15, "value": 1})",             // no such type
      R"({"vt": -1})",
  };
  // json::parse throws on malformed text, so each row must be valid JSON; the refusal has to come
  // from ValueFromJson.
  for (const char* c : cases) EXPECT_FALSE(ValueFromJson(json::parse(c)).ok()) << c;
}

TEST(ValueJson, WrittenValuesReadBackWithTheirType) {
  // The VT_UI8 of -1 stands for 18446744073709551615, which a double would round, so integers must
  // stay integers both ways.
  const Variant values[] = {
      Variant::I4(-7), Variant::I8(INT64_MIN), Variant::Of(com::kVT_UI8, -1), Variant::Of(com::kVT_UI4, 4294967295),
      Variant::Of(com::kVT_BOOL, -1), Variant::Of(com::kVT_ERROR, -2147352567), Variant::Of(com::kVT_CY, 12345),
      Variant::R8(0.1), Variant::Date(-1.25), Variant::Bstr(u"Касса №1"), Variant::Bstr(std::u16string(u"\0", 1)),
      Variant::Bstr(std::u16string{char16_t(0xDC00)}), Variant::Empty(), Variant::Null(), Variant::Of(com::kVT_UNKNOWN),
  };
  for (const Variant& v : values) {
    const json j = ValueToJson(v);
    // is_object() goes first because at() throws on anything but an object.
    ASSERT_TRUE(j.is_object() && j.at("vt") == v.vt) << j.dump();
    // Going through dump() tests the text form too. It throws on strings that are not UTF-8, so
    // the lone 0xDC00 needs a form that survives it.
    auto back = ValueFromJson(json::parse(j.dump()));
    ASSERT_THAT(back, IsOk()) << j.dump();
    EXPECT_EQ(back.value, v) << j.dump();
  }
}

TEST(ValueJson, OleDates) {
  // Reference values: the OLE Automation (and spreadsheet) day numbers of these dates.
  struct Case {
    const char* text;
    // 28 December 1899 18:00 is two days back plus 0.75 of a day, written -(2 + 0.75) = -2.75.
    double want;
  } cases[] = {
      {"1899-12-30", 0},
      {"1899-12-31", 1},
      {"1900-03-01", 61},
      {"2023-01-10", 44936},
      {"2024-03-05 14:07:09", 45356 + (14 * 3600 + 7 * 60 + 9) / 86400.0},
      {"2025-03-05 00:00:00", 45721},
      {"1899-12-29 06:00:00", -1.25},  // whole days backwards, the time of day forwards
      {"1899-12-28 18:00:00", -2.75},
      {"0100-01-01", -657434},
      {"9999-12-31 23:59:59", 2958465 + 86399 / 86400.0},
  };
  for (const auto& c : cases) {
    auto got = OleDateFromText(c.text);
    ASSERT_THAT(got, IsOk()) << c.text;
    // Fractions such as 86399/86400 have no exact binary form, so a few units in the last place
    // are tolerated.
    EXPECT_DOUBLE_EQ(got.value, c.want) << c.text;
  }
  EXPECT_FALSE(OleDateFromText("2023-02-29").ok());
  EXPECT_THAT(OleDateFromText("2024-02-29"), IsOk());
  // 1900 divides by 100 but not by 400, so it has no 29 February.
  EXPECT_FALSE(OleDateFromText("1900-02-29").ok());
  EXPECT_FALSE(OleDateFromText("0099-12-31").ok());
}

}  // namespace
}  // namespace drvemu
