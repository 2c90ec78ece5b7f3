/*
 * Checks the writer by the exact text it produces. A table pairs one series of calls with the text
 * expected in each layout, and a loop replays the calls on a new writer for all three. Two further
 * tests cover output taken away piece by piece and numbers that JSON cannot express.
 */
#include "pkg/util/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "pkg/testing/matchers.h"

namespace util::json {
namespace {

using test::IsOk;

struct LayoutCase {
  const char* name;
  // Must close each container it opens, since the test expects a depth of 0 afterwards.
  std::function<void(Writer&)> write;
  const char* indented;
  const char* one_line;
  const char* compact;
};

const LayoutCase kLayoutCases[] = {
    {"scalar", [](Writer& w) { w.String("x"); }, "\"x\"", "\"x\"", "\"x\""},
    {"empty containers",
     [](Writer& w) {
       w.StartObject();
       w.Key("a");
       w.StartArray();
       w.EndArray();
       w.Key("b");
       w.StartObject();
       w.EndObject();
       w.EndObject();
     },
     "{\n    \"a\": [],\n    \"b\": {}\n}", "{\"a\": [],\"b\": {}}", "{\"a\":[],\"b\":{}}"},
    {"nested",
     [](Writer& w) {
       w.StartArray();
       w.Integer(1);
       w.StartObject();
       w.Key("k");
       w.Null();
       // A key that needs escaping, to show that keys follow the same rules as texts.
       w.Key("<");
       w.Bool(false);
       w.EndObject();
       w.StartArray();
       w.StartArray();
       w.EndArray();
       w.EndArray();
       w.EndArray();
     },
     "[\n    1,\n    {\n        \"k\": null,\n        \"\\u003c\": false\n    },\n    [\n        []\n    ]\n]",
     "[1,{\"k\": null,\"\\u003c\": false},[[]]]", "[1,{\"k\":null,\"\\u003c\":false},[[]]]"},
    {"written values",
     [](Writer& w) {
       w.StartObject();
       w.Key("record");
       // The blank after the inner colon survives in the compact layout, because the text is
       // copied without being laid out again.
       w.Written("{\"a\": [1,2]}");
       w.Key("n");
       w.Written("null");
       w.EndObject();
     },
     "{\n    \"record\": {\"a\": [1,2]},\n    \"n\": null\n}", "{\"record\": {\"a\": [1,2]},\"n\": null}",
     "{\"record\":{\"a\": [1,2]},\"n\":null}"},
};

TEST(JsonWriter, Layouts) {
  for (const auto& c : kLayoutCases) {
    const std::pair<Layout, const char*> layouts[] = {
        {Layout::kIndented, c.indented}, {Layout::kOneLine, c.one_line}, {Layout::kCompact, c.compact}};
    for (const auto& [layout, want] : layouts) {
      std::string out;
      Writer w(out, layout);
      c.write(w);
      EXPECT_EQ(w.depth(), 0u) << c.name;
      EXPECT_EQ(out, want) << c.name;
    }
  }
}

// A document handed on in pieces, the text cleared after each, comes out whole.
TEST(JsonWriter, TheTextMayBeHandedOnBetweenCalls) {
  std::string piece, all;
  Writer w(piece, Layout::kIndented);
  auto hand_on = [&] {
    all += piece;
    piece.clear();
  };
  w.StartObject();
  w.Key("list");
  // The key leaves before its value is written. The array still follows it without a comma, as the
  // writer keeps that state itself and doesn't look back at the text.
  hand_on();
  w.StartArray();
  for (int i = 0; i < 3; ++i) {
    w.Integer(i);
    hand_on();
  }
  w.EndArray();
  w.EndObject();
  hand_on();
  EXPECT_EQ(all, "{\n    \"list\": [\n        0,\n        1,\n        2\n    ]\n}");
}

// NaN and infinities fail and write nothing of themselves; the writer goes on.
TEST(JsonWriter, NumbersJsonCannotHold) {
  std::string out;
  Writer w(out, Layout::kOneLine);
  w.StartArray();
  EXPECT_THAT(w.Number(1.5), IsOk());
  EXPECT_THAT(w.Number(NAN), testing::Not(IsOk()));
  EXPECT_THAT(w.Number(-INFINITY), testing::Not(IsOk()));
  // The integer decides, giving 0; the double alone would give -0.
  EXPECT_THAT(w.Number(-0.0, 0), IsOk());
  EXPECT_THAT(w.Number(1e21), IsOk());
  w.EndArray();
  // Each failed number leaves only its comma: "[1.5", then ",", ",", ",0" and ",1e+21".
  EXPECT_EQ(out, "[1.5,,,0,1e+21]");
}

}  // namespace
}  // namespace util::json
