/*
 * Checks the text helpers on short inputs against exact expected bytes: conversion between UTF-16
 * and UTF-8, replacement of invalid bytes, trimming, integer parsing and case folding. The tests
 * share no state and call the helpers directly. Those with a table of cases print the input on
 * failure, so a new rule is easily pinned by a new row.
 */
#include "pkg/util/text.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(Text, Utf16ToUtf8KeepsFullLengthAndReplacesLoneSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u"Штрих"), "Штрих");
  // The length is given because a view made from the literal alone would stop at the NUL.
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(u"a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // Only the surrogate is replaced: the y after it was looked at as a possible second half and
  // must not be swallowed.
  const char16_t lone_high[] = {u'x', 0xD83D, u'y'};
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(lone_high, 3)), "x\xEF\xBF\xBDy");
  const char16_t lone_low[] = {0xDE00};
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(lone_low, 1)), "\xEF\xBF\xBD");
  // Here the text ends where the second half would be, so the converter has nothing further to
  // look at.
  const char16_t high_at_end[] = {u'a', 0xD800};
  EXPECT_EQ(Utf16ToUtf8(std::u16string_view(high_at_end, 2)), "a\xEF\xBF\xBD");
}

TEST(Text, Utf8RoundTripAndSanitize) {
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("Касса №1 \U0001F600")), "Касса №1 \U0001F600");
  // The literal is split because a hex escape takes in every hex digit after it, and b is one.
  EXPECT_EQ(SanitizeUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(SanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong: each byte
  EXPECT_EQ(SanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(SanitizeUtf8("\xD0"), "\xEF\xBF\xBD");  // cut short
  EXPECT_TRUE(IsValidUtf8("Привет"));
  // The edges of the encoded lengths: U+07FF is the last character of two bytes, U+0800 the first
  // of three, U+10FFFF the last code point.
  EXPECT_TRUE(IsValidUtf8("a\u07FF\u0800\U0010FFFF"));
  for (const char* bad : {"\xCF\xF0\xE8" /* cp1251 */, "Прив\xD0", "\xC0\x80", "\xC1\xBF", "a\xD0" "a"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
}

TEST(Text, TrimSpaceUsesUnicodeWhiteSpace) {
  struct Case { std::string in, want; } cases[] = {
      {" 42 ", "42"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00A0\u2003Ромашка\u3000\u205F", "Ромашка"},
      {"\u0085a\u2028", "a"},
      {"\u200Ba\u200B", "\u200Ba\u200B"},  // zero width space is not white space
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},  // nor is NUL
      {"   ", ""},
      {"", ""},
      {" a b ", "a b"},
      {"\xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(Text, ParseInt32IsExact) {
  struct Case { const char* in; std::optional<int32_t> want; } cases[] = {
      {"42", 42}, {"+7", 7}, {"-0", 0}, {"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX},
      {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"007", 7},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {" 1", std::nullopt},
      {"1 ", std::nullopt}, {"0x10", std::nullopt}, {"4.2", std::nullopt}, {"1e3", std::nullopt},
      {"++1", std::nullopt}, {"99999999999999999999999", std::nullopt},
  };
  // The optionals are compared whole, so a refused text cannot pass for zero: "-0" gives 0, "-"
  // gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(ParseInt32(c.in), c.want) << c.in;
}

TEST(Text, ParseInt32ClampedSaturates) {
  // These digits overflow even 64 bits, so a wider accumulator alone would not give the limit.
  EXPECT_EQ(ParseInt32Clamped("99999999999999999999999"), INT32_MAX);
  EXPECT_EQ(ParseInt32Clamped("-99999999999999999999999"), INT32_MIN);
  EXPECT_EQ(ParseInt32Clamped("2147483648"), INT32_MAX);
  EXPECT_EQ(ParseInt32Clamped("4"), 4);
  EXPECT_EQ(ParseInt32Clamped("x"), std::nullopt);
}

TEST(Text, KeyFolding) {
  EXPECT_TRUE(EqualFoldKey("SHTRIH", "shtrih"));
  EXPECT_TRUE(EqualFoldKey("Type_Connect", "type_connect"));
  // The long s takes two bytes and s one, so keys of different byte length can still be equal.
  EXPECT_TRUE(EqualFoldKey("\u017Ftrih", "Strih"));  // long s folds to s
  EXPECT_FALSE(EqualFoldKey("shtrih ", "shtrih"));
  EXPECT_FALSE(EqualFoldKey("ШТРИХ", "штрих"));  // only the folds that reach ASCII keys
  EXPECT_EQ(AsciiUpper("com3 ф"), "COM3 ф");
}

TEST(Text, CyrillicCaseFolding) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"KASSA-01", "kassa-01"},
      {"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "абвгдежзийклмнопрстуфхцчшщъыьэюя"},
      {"ЁЛКА-Ё", "ёлка-ё"},
      {"ЄІЇЎЂЉЊЋЏЅЈЃЌ", "єіїўђљњћџѕјѓќ"},
      {"уже строчные: ёж, abc", "уже строчные: ёж, abc"},
      {"ѢİKÉ", "ѢİKÉ"},  // none of ours: kept as they are
      {"AÿÐZ", "aÿÐz"},                       // bytes that are not UTF-8 kept too
  };
  for (const auto& c : cases) EXPECT_EQ(FoldCaseCyrillic(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace util
