/*
 * Runs the JSON reader, its event stream, the generic form, the writer and the record reader
 * against tables of texts with exact expected results. The same table of bad texts goes through
 * both Parse and ParseEvents, so the tree and the events are held to one set of messages and
 * positions; the surrogate table is shared in the same way. WriteGeneric chains Parse, Generic and
 * Marshal for the layout and round-trip tests, and Trace turns events into a line of text that can
 * be compared. Error messages are compared word for word, so a change of wording in the parser or
 * the record reader has to be made here too.
 */
#include "pkg/util/json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pkg/testing/matchers.h"

namespace util::json {
namespace {

using test::IsOk;

// Both checks are non-fatal, so after a failed parse the function still goes on and returns
// whatever text the remaining steps give.
std::string WriteGeneric(std::string_view text) {
  auto v = Parse(text);
  EXPECT_THAT(v, IsOk());
  auto out = Marshal(Generic(std::move(v.value)));
  EXPECT_THAT(out, IsOk());
  return out.value;
}

// The input is a std::string, not a char pointer, so that a case can hold a NUL byte with an
// explicit length.
struct ErrorCase {
  std::string in;
  std::string want_error;
};
const ErrorCase kErrorCases[] = {
    {"", "ошибка синтаксиса JSON в строке 1, столбце 1: неожиданный конец данных"},
    {"{", "ошибка синтаксиса JSON в строке 1, столбце 2: неожиданный конец данных"},
    {"{\"a\": 1,\n  \"b\" 2}", "ошибка синтаксиса JSON в строке 2, столбце 7: неожиданный элемент"},
    {"{} {}", "ошибка синтаксиса JSON в строке 1, столбце 4: лишние символы после конца JSON"},
    {"\xEF\xBB\xBF{}", "ошибка синтаксиса JSON в строке 1, столбце 1: метка порядка байтов (BOM) перед JSON"},
    {"{\"п\": tru}", "ошибка синтаксиса JSON в строке 1, столбце 10: недопустимое значение"},
    {"[1e400]", "ошибка синтаксиса JSON в строке 1, столбце 6: число вне допустимого диапазона"},
    {"[01]", "ошибка синтаксиса JSON в строке 1, столбце 3: неожиданный элемент"},
    {"{'a': 1}", "ошибка синтаксиса JSON в строке 1, столбце 2: недопустимое значение"},
    {"[\"a\nb\"]", "ошибка синтаксиса JSON в строке 1, столбце 4: недопустимая строка"},
    {"// x\n{}", "ошибка синтаксиса JSON в строке 1, столбце 1: недопустимое значение"},
    {R"(["\udc00", x])", "ошибка синтаксиса JSON в строке 1, столбце 12: недопустимое значение"},
    {std::string("[1,\0]", 5), "ошибка синтаксиса JSON в строке 1, столбце 4: неожиданный конец данных"},
    {std::string("\"a\0\"", 4), "ошибка синтаксиса JSON в строке 1, столбце 3: недопустимая строка"},
    {"[\"\t\"]", "ошибка синтаксиса JSON в строке 1, столбце 3: недопустимая строка"},
    {"\xEF\xBF\xBD", "ошибка синтаксиса JSON в строке 1, столбце 2: неожиданный элемент"},
    {"\xFF[]", "ошибка синтаксиса JSON в строке 1, столбце 2: неожиданный элемент"},
    {R"("\ud800\uzz")", "ошибка синтаксиса JSON в строке 1, столбце 10: недопустимая строка"},
    {R"("\u12")", "ошибка синтаксиса JSON в строке 1, столбце 6: недопустимая строка"},
    {R"("\x")", "ошибка синтаксиса JSON в строке 1, столбце 3: недопустимая строка"},
    {"\"\\", "ошибка синтаксиса JSON в строке 1, столбце 3: недопустимая строка"},
    {"[\"abc", "ошибка синтаксиса JSON в строке 1, столбце 6: недопустимая строка"},
    {"[-]", "ошибка синтаксиса JSON в строке 1, столбце 3: недопустимая запись числа"},
    {"[1.]", "ошибка синтаксиса JSON в строке 1, столбце 4: недопустимая запись числа"},
    {"[1e]", "ошибка синтаксиса JSON в строке 1, столбце 4: недопустимая запись числа"},
    {"[1e+]", "ошибка синтаксиса JSON в строке 1, столбце 5: недопустимая запись числа"},
    {"[-1e400]", "ошибка синтаксиса JSON в строке 1, столбце 7: число вне допустимого диапазона"},
    {"[123456789012345678901234567890e300]", "ошибка синтаксиса JSON в строке 1, столбце 35: число вне допустимого диапазона"},
    {"{\"a\": 1} tru", "ошибка синтаксиса JSON в строке 1, столбце 13: лишние символы после конца JSON"},
    {"[1 2]", "ошибка синтаксиса JSON в строке 1, столбце 4: неожиданный элемент"},
    {"{1: 2}", "ошибка синтаксиса JSON в строке 1, столбце 2: неожиданный элемент"},
    {"[1,]", "ошибка синтаксиса JSON в строке 1, столбце 4: неожиданный элемент"},
    {"]", "ошибка синтаксиса JSON в строке 1, столбце 1: неожиданный элемент"},
    {"{\"a\":\n  \"ЖЖ\", x}", "ошибка синтаксиса JSON в строке 2, столбце 9: недопустимое значение"},
    {std::string(kMaxDepth + 1, '['), "ошибка синтаксиса JSON: вложенность глубже 10000 уровней"},
    // the kind comes from the error, never from the words of the text read
    {R"(["unexpected end of input\x"])", "ошибка синтаксиса JSON в строке 1, столбце 27: недопустимая строка"},
    {R"(["number overflow\x"])", "ошибка синтаксиса JSON в строке 1, столбце 19: недопустимая строка"},
    {"[\"invalid literal\n]", "ошибка синтаксиса JSON в строке 1, столбце 18: недопустимая строка"},
};

// Checks are non-fatal and print the input, so one run shows every case that differs.
TEST(JsonParse, RejectsWhatIsNotOneJsonText) {
  for (const auto& c : kErrorCases) {
    auto r = Parse(c.in);
    EXPECT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error.message(), c.want_error) << c.in;
  }
}

TEST(JsonParse, ErrorsNeverQuoteTheText) {
  // Three ways for a secret to reach a message: as a broken literal after a key, as a complete
  // string before the bad token, and as a bare word inside an array.
  for (std::string_view in : {"{\"password\": secret123}", "{\"password\": \"secret123\" x}", "[secret123"}) {
    auto r = Parse(in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.message().find("secret"), std::string::npos) << r.error.message();
  }
}

TEST(JsonParse, NestingIsLimited) {
  // Both texts are closed properly, so depth is the one thing that can fail the second: 10000
  // levels pass and 10001 do not.
  std::string ok(kMaxDepth, '['), deep(kMaxDepth + 1, '[');
  ok += std::string(kMaxDepth, ']');
  deep += std::string(kMaxDepth + 1, ']');
  EXPECT_THAT(Parse(ok), IsOk());
  auto r = Parse(deep);
  EXPECT_EQ(r.error.message(), "ошибка синтаксиса JSON: вложенность глубже 10000 уровней");
  // a million levels neither crash the parser nor the destructor
  std::string huge(1000000, '[');
  EXPECT_FALSE(Parse(huge).ok());
}

TEST(JsonParse, InvalidUtf8BytesBecomeReplacementCharacters) {
  // None of the three bytes is followed by a continuation byte, so each is replaced on its own,
  // and the closing quote after the last one still ends the string.
  auto r = Parse("{\"ip\": \"\xCF\xF0\xE8\"}");  // cp1251 text
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r.value.Find("ip")->string(), "\uFFFD\uFFFD\uFFFD");
}

// Each input is a whole JSON text made of one string, which lets the event test expect a single
// "s:" event for it.
struct SurrogateCase {
  std::string in;
  std::string want;
};
const SurrogateCase kSurrogateCases[] = {
    {R"("\udc00")", "\uFFFD"},
    {R"("\ud800x")", "\uFFFDx"},
    {R"("\uDBFF")", "\uFFFD"},
    {R"("\udc00\ud800")", "\uFFFD\uFFFD"},            // low half before the high one
    {R"("\ud800\ud800\udc00")", "\uFFFD\U00010000"},  // a lone high half, then a pair
    {R"("\ud83d\ude00")", "\U0001F600"},              // a pair stays
    {R"("\ud800\u0041")", "\uFFFDA"},
    {R"("\\udc00")", "\\udc00"},                      // an escaped backslash, then text
    {R"("\\\udc00")", "\\\uFFFD"},
};

TEST(JsonParse, LoneSurrogateEscapesBecomeReplacementCharacters) {
  for (const auto& c : kSurrogateCases) {
    auto r = Parse(c.in);
    ASSERT_THAT(r, IsOk()) << c.in;
    EXPECT_EQ(r.value.string(), c.want) << c.in;
  }
  // in keys too, and beside the rest of a record
  auto r = Parse(R"({"\udc00": 1, "shtrih": []})");
  ASSERT_THAT(r, IsOk());
  // The key is stored with the replacement already made, so it is found under U+FFFD.
  EXPECT_NE(r.value.Find("\uFFFD"), nullptr);
  EXPECT_NE(r.value.Find("shtrih"), nullptr);
  // an error after such an escape is still reported at its place in the file
  EXPECT_EQ(Parse(R"(["\udc00", x])").error.message(), "ошибка синтаксиса JSON в строке 1, столбце 12: недопустимое значение");
}

TEST(JsonParse, ANulByteEndsTheText) {
  // The explicit length, 8 bytes of JSON, the NUL and 17 bytes after it, is what carries the tail
  // into the string; built from the bare literal, it would stop at the NUL and the test would
  // prove nothing.
  auto r = Parse(std::string("{\"a\": 1}\0 whatever follows", 26));
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r.value.Find("a")->exact_integer(), 1);
}

TEST(JsonParse, NumbersKeepTheirLiteralKind) {
  // Later checks go by index, so a new number belongs at the end. The long literals sit around the
  // 64-bit limits: 9223372036854775807 still fits, while -9223372036854775809 is one below the
  // minimum and keeps only its double, rounded to -9223372036854775808.
  auto r = Parse("[1, -5, 1.0, 1e2, -0, 0, 12345678901234567890, 9223372036854775807, -0.0, 1e-400, -9223372036854775809]");
  ASSERT_THAT(r, IsOk());
  const Array& a = r.value.array();
  EXPECT_EQ(a[0].exact_integer(), 1);
  EXPECT_EQ(a[1].exact_integer(), -5);
  EXPECT_EQ(a[2].exact_integer(), std::nullopt);
  EXPECT_EQ(a[3].exact_integer(), std::nullopt);
  // The sign bit is checked because -0.0 == 0.0 is true, so an equality check would miss a lost
  // sign.
  EXPECT_TRUE(std::signbit(a[4].number()));
  EXPECT_FALSE(std::signbit(a[5].number()));
  EXPECT_EQ(a[6].exact_integer(), std::nullopt);
  EXPECT_EQ(a[7].exact_integer(), INT64_MAX);
  EXPECT_TRUE(std::signbit(a[8].number()));
  EXPECT_EQ(a[9].number(), 0);
  EXPECT_EQ(a[10].exact_integer(), std::nullopt);
  EXPECT_EQ(a[10].number(), -9223372036854775808.0);
}

// Numbers are the nearest double; beyond the range the text fails (or a handler takes an
// infinity, below), and below it they are the zero of their sign.
TEST(JsonParse, NumbersNearTheEndsOfTheRange) {
  // Pairs straddle the rounding borders. Half of the smallest subnormal is about
  // 2.47032822920623272e-324, so ...328e-324 rounds up to it and ...327e-324 down to zero. At the
  // top, 1.7976931348623158e308 still rounds to the largest double, while ...159e308, in the loop
  // below, is out of range. A zero mantissa stays zero whatever its exponent.
  struct Case { const char* in; double want; } cases[] = {
      {"1e-400", 0.0}, {"-1e-400", -0.0}, {"0.0000000001e-320", 0.0}, {"-0e999999999999999999999", -0.0},
      {"4.9e-324", 4.9406564584124654e-324}, {"2.4703282292062328e-324", 4.9406564584124654e-324},
      {"2.4703282292062327e-324", 0.0}, {"2.2250738585072011e-308", 2.2250738585072009e-308},
      {"1.7976931348623158e308", 1.7976931348623157e308}, {"0.1", 0.1}, {"1E+2", 100.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      // a multiplication of doubles on the x87 unit (the i686 build) would round these twice
      {"-0.059155769776235e28", -0x1.e953370da0089p+88}, {"-5949012794854906E+20", -0x1.ca4b9728958d5p+118},
      {"-674497233.968e+16", -0x1.65136bb993fa5p+82},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_THAT(r, IsOk()) << c.in;
    EXPECT_EQ(r.value.number(), c.want) << c.in;
    // Equality treats both zeros as the same, so the sign is compared separately.
    EXPECT_EQ(std::signbit(r.value.number()), std::signbit(c.want)) << c.in;
  }
  // Each text is one bare ASCII number, and the error points at its last character, so the
  // expected column is the text's length: 22 for the first.
  for (const char* in : {"1.7976931348623159e308", "-1e99999999999999999999", "100000000000000000000e300"}) {
    EXPECT_EQ(Parse(in).error.message(), "ошибка синтаксиса JSON в строке 1, столбце " +
                                             std::to_string(std::string_view(in).size()) +
                                             ": число вне допустимого диапазона")
        << in;
  }
}

// The events of a parse as a line of text: "{" "}" "[" "]", k:KEY, s:TEXT, n:DOUBLE/INTEGER
// (INTEGER "-" when there is none), true, false, null.
class Trace : public Events {
 public:
  void Null() override { Put("null"); }
  void Bool(bool b) override { Put(b ? "true" : "false"); }
  // Showing both halves tells apart numbers with equal doubles: 100 would give n:100/100, but 1e2
  // gives n:100/-. For -0 the sign survives in the double alone, hence n:-0/0. The parentheses are
  // needed because + binds tighter than the conditional.
  void Number(double d, std::optional<int64_t> integer) override {
    Put("n:" + FormatNumber(d) + "/" + (integer ? std::to_string(*integer) : "-"));
  }
  // The text is copied into the trace at once, since the string may not be used after the call.
  void String(std::string& s) override { Put("s:" + s); }
  void StartObject() override { Put("{"); }
  void Key(std::string& key) override { Put("k:" + key); }
  void EndObject() override { Put("}"); }
  void StartArray() override { Put("["); }
  void EndArray() override { Put("]"); }
  std::string text;

 private:
  // The space goes before each event but the first, so a trace has no blank at either end and
  // compares exactly.
  void Put(const std::string& event) { text += text.empty() ? event : " " + event; }
};

TEST(JsonEvents, EachValueInDocumentOrder) {
  // Repeated keys are reported each time, as c is here; dropping the earlier one is left to
  // Generic. The largest 64-bit integer shows why both halves matter: its double prints as
  // 9223372036854776000 while the integer stays exact. White space around a value leaves no event.
  struct Case { std::string in; std::string want; } cases[] = {
      {R"({"a": [1, -0, -5, 1.5, 1e2, 12345678901234567890, 9223372036854775807, "x", true, false, null, {}, []],
          "b": {"c": "\u0442\udc00", "c": 0}})",
       "{ k:a [ n:1/1 n:-0/0 n:-5/-5 n:1.5/- n:100/- n:12345678901234567000/- n:9223372036854776000/9223372036854775807 "
       "s:x true false null { } [ ] ] k:b { k:c s:т\uFFFD k:c n:0/0 } }"},
      {" \"\xCF\" ", "s:\uFFFD"},
      {"7", "n:7/7"},
  };
  for (const auto& c : cases) {
    Trace trace;
    // An Error converts to true when it holds a failure, so false here means the text was read to
    // its end.
    EXPECT_FALSE(ParseEvents(c.in, trace)) << c.in;
    EXPECT_EQ(trace.text, c.want) << c.in;
  }
}

TEST(JsonEvents, TheSameTextsAndErrorsAsParse) {
  for (const auto& c : kErrorCases) {
    Trace trace;
    // The trace is not looked at here; events may already have been reported before the failure.
    EXPECT_EQ(ParseEvents(c.in, trace).message(), c.want_error) << c.in;
  }
  for (const auto& c : kSurrogateCases) {
    Trace trace;
    EXPECT_FALSE(ParseEvents(c.in, trace)) << c.in;
    EXPECT_EQ(trace.text, "s:" + c.want) << c.in;
  }
  // the events stop where the text goes wrong, the open containers left open
  Trace trace;
  EXPECT_EQ(ParseEvents("[1, {\"a\": tru", trace).message(),
            "ошибка синтаксиса JSON в строке 1, столбце 14: недопустимое значение");
  // The key was complete before its value failed, so it is in the trace with no value after it and
  // no closing events. A handler must therefore cope with a key that never gets its value.
  EXPECT_EQ(trace.text, "[ n:1/1 { k:a");
}

// A handler may take a number beyond a double, as the infinity of its sign, where Parse
// fails the text.
TEST(JsonEvents, AHandlerMayTakeANumberOutOfRange) {
  // Infinities are collected apart from the trace, which keeps them away from FormatNumber and
  // leaves in the text just the finite numbers and the brackets.
  class Taking : public Trace {
   public:
    bool TakeOutOfRange() override { return true; }
    void Number(double d, std::optional<int64_t> integer) override {
      if (std::isinf(d)) {
        // An infinity equals itself whatever the literal was, so the sign is all there is to
        // record.
        infinities += d < 0 ? "-" : "+";
      } else {
        Trace::Number(d, integer);
      }
    }
    std::string infinities;
  } taking;
  EXPECT_FALSE(ParseEvents("[1e400, -1e400, 2, 123456789012345678901234567890e300]", taking));
  EXPECT_EQ(taking.infinities, "+-+");
  // The 2 stands between numbers out of range, which shows that reading goes on after one is
  // taken.
  EXPECT_EQ(taking.text, "[ n:2/2 ]");
  // A plain Trace keeps the default TakeOutOfRange, so the same number fails the text with Parse's
  // message.
  Trace trace;
  EXPECT_EQ(ParseEvents("[1e400]", trace).message(), Parse("[1e400]").error.message());
}

TEST(JsonWrite, NumbersInShortestForm) {
  // The layout changes at two borders: 1e20 is written in full and 1e21 with an exponent, 0.000001
  // in full and 1e-7 with an exponent. Digits are the fewest that read back as the same double,
  // padded with zeros: 12345678901234567890 becomes 12345678901234567000.
  struct Case { double in; const char* want; } cases[] = {
      {2.0, "2"}, {0.1, "0.1"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"}, {1e-7, "1e-7"},
      {1e-6, "0.000001"}, {-0.0, "-0"}, {0.0, "0"}, {123.456, "123.456"}, {-1.5e300, "-1.5e+300"},
      {12345678901234567890.0, "12345678901234567000"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {999999999999999900000.0, "999999999999999900000"}, {0.000001234, "0.000001234"}, {1.234e-7, "1.234e-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.want) << c.want;
  EXPECT_FALSE(Marshal(Value::Number(NAN)).ok());
  EXPECT_EQ(Marshal(Value::Integer(-7)).value, "-7");
}

TEST(JsonWrite, StringsEscapedAsRequired) {
  Value v(std::string("a<b>&\"\\\n\r\t\b\f\x01\x1f \u2028\u2029 Ромашка ") + std::string(1, '\0'));
  EXPECT_EQ(Marshal(v).value,
            "\"a\\u003cb\\u003e\\u0026\\\"\\\\\\n\\r\\t\\u0008\\u000c\\u0001\\u001f \\u2028\\u2029 Ромашка \\u0000\"");
  EXPECT_EQ(Marshal(Value("bad\xFF")).value, "\"bad\\ufffd\"");
}

TEST(JsonWrite, LayoutOfGenericValues) {
  // Members are sorted at each level (shtrih, b, a becomes a, b, shtrih, and z, y becomes y, z),
  // while array order is kept. Empty containers stay on one line, and no line break follows the
  // last brace.
  EXPECT_EQ(WriteGeneric("{\"shtrih\": [], \"b\": {}, \"a\": [1, {\"z\": null, \"y\": true}]}"),
            "{\n"
            "    \"a\": [\n"
            "        1,\n"
            "        {\n"
            "            \"y\": true,\n"
            "            \"z\": null\n"
            "        }\n"
            "    ],\n"
            "    \"b\": {},\n"
            "    \"shtrih\": []\n"
            "}");
  EXPECT_EQ(WriteGeneric("null"), "null");
  EXPECT_EQ(WriteGeneric("\"x\""), "\"x\"");
}

TEST(JsonWrite, GenericKeysInByteOrderLaterKeyWins) {
  // Byte order puts capitals before the underscore and that before small letters: B is 0x42, _
  // 0x5F, b 0x62, z 0x7A, and я starts with 0xD1. The second b replaces the value 1 with 5.
  EXPECT_EQ(WriteGeneric("{\"b\": 1, \"B\": 2, \"я\": 3, \"z\": 4, \"b\": 5, \"_\": 6}"),
            "{\n    \"B\": 2,\n    \"_\": 6,\n    \"b\": 5,\n    \"z\": 4,\n    \"я\": 3\n}");
}

TEST(JsonRoundTrip, GenericValuesReadBackTheSame) {
  const char* docs[] = {
      "{\"n\": [2.0, 1e21, 1e-7, -0, 12345678901234567890, 0.1, -3]}",
      "{\"t\": \"<a href=\\\"x\\\">&amp;</a> \\u2028 \\u0000 \\ud83d\\ude00\", \"e\": {}, \"l\": [[], {}]}",
      "[true, false, null, \"\", {\"a\": {\"b\": {\"c\": [1, 2, 3]}}}]",
  };
  for (const char* doc : docs) {
    // Generic is applied before the first write, since it turns integers into doubles and sorts
    // keys; only from then on can nothing more change.
    Value once = Generic(Parse(doc).value);
    std::string text = Marshal(once).value;
    auto again = Parse(text);
    ASSERT_THAT(again, IsOk()) << text;
    EXPECT_EQ(Generic(std::move(again.value)), once) << doc;
    // Writing must be stable: text that was written once comes out byte for byte the same when
    // read and written again.
    EXPECT_EQ(WriteGeneric(text), text);
  }
  // The loop compares results with each other, so a change made in the first pass would appear on
  // both sides, and equality does not see the sign of zero. Spelling out the text catches both.
  EXPECT_EQ(WriteGeneric("[12345678901234567890, 2.0, -0]"), "[\n    12345678901234567000,\n    2,\n    -0\n]");
}

// The defaults, an empty text and 0, are what the tests see when a field was never set.
struct Rec {
  std::string text;
  int32_t number = 0;
};

// The result keeps pointers into *r, so r must outlive it. The chain ends in a reference to the
// temporary Fields; std::move lets the returned object take over its contents instead of copying
// them.
Fields RecFields(Rec* r) { return std::move(Fields().Text("com_port", &r->text).Int32("type_connect", &r->number)); }

TEST(JsonRecords, KeysMatchExactlyOrElseWithoutCaseLaterWins) {
  // Document order decides, not the quality of the match: an exact com_port gives way to a later
  // Com_Port. A later null leaves "B" in place, an unknown key may hold a value of any type, and
  // -0 is accepted as the integer 0.
  struct Case { const char* doc; std::string text; int32_t number; } cases[] = {
      {"{\"com_port\": \"COM3\", \"type_connect\": 6}", "COM3", 6},
      {"{\"COM_PORT\": \"A\", \"com_port\": \"B\"}", "B", 0},
      {"{\"com_port\": \"B\", \"Com_Port\": \"A\"}", "A", 0},
      {"{\"com_port\": \"B\", \"com_port\": null}", "B", 0},
      {"{\"other\": [1, 2], \"type_connect\": -0}", "", 0},
      {"{\"type_connect\": -2147483648}", "", INT32_MIN},
      {"null", "", 0},
      {"{}", "", 0},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps a value set by one document from hiding that the next set
    // nothing.
    Rec r;
    auto v = Parse(c.doc);
    ASSERT_THAT(v, IsOk());
    EXPECT_FALSE(RecFields(&r).Read(v.value, "x")) << c.doc;
    EXPECT_EQ(r.text, c.text) << c.doc;
    EXPECT_EQ(r.number, c.number) << c.doc;
  }
}

TEST(JsonRecords, WrongTypesFailWithoutQuotingTheValue) {
  // There are two kinds of message: a wrong JSON type, and a number that is not an acceptable
  // integer. 6.0 and 6e0 equal six but are refused for how they are written, and 2147483648 is one
  // above the 32-bit maximum. In the last case even the key inside the rejected object stays out
  // of the message.
  struct Case { const char* doc; const char* want; } cases[] = {
      {"{\"com_port\": 5}", "неверный тип значения «x.com_port»: ожидается текст, получено: число"},
      {"{\"type_connect\": \"6\"}", "неверный тип значения «x.type_connect»: ожидается целое число, получено: текст"},
      {"{\"type_connect\": 6.0}", "неверное значение «x.type_connect»: ожидается целое число от -2147483648 до 2147483647 без дробной части и экспоненты"},
      {"{\"type_connect\": 6e0}", "неверное значение «x.type_connect»: ожидается целое число от -2147483648 до 2147483647 без дробной части и экспоненты"},
      {"{\"type_connect\": 2147483648}", "неверное значение «x.type_connect»: ожидается целое число от -2147483648 до 2147483647 без дробной части и экспоненты"},
      {"[]", "неверный тип значения «x»: ожидается объект, получено: список"},
      {"{\"com_port\": {\"secret\": 1}}", "неверный тип значения «x.com_port»: ожидается текст, получено: объект"},
  };
  for (const auto& c : cases) {
    Rec r;
    // The path given here is the prefix of each name: a bad field is reported as x.com_port, and a
    // document that is not an object as x alone.
    Error err = RecFields(&r).Read(Parse(c.doc).value, "x");
    EXPECT_EQ(err.message(), c.want) << c.doc;
  }
}

}  // namespace
}  // namespace util::json
