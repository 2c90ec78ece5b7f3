/*
 * Checks MachineText against a table of texts, limits and expected results.
 */
#include "report/monitoring.h"

#include <gtest/gtest.h>

namespace report {
namespace {

// The text with a NUL is built with its length, 10, or it would end after "a". U+0085 becomes a
// blank while U+00A0, just past the control range, stays.
TEST(MachineText, ValidUtf8WithoutControlCharactersAndCutAtACodePoint) {
  struct Case {
    std::string text;
    size_t max;
    const char* fit;
  } cases[] = {
      {"ООО Ромашка", 64, "ООО Ромашка"},
      {"ООО Ромашка", 3, "ООО"},
      {"a\"b\\c{#SERIAL}", 64, "a\"b\\c{#SERIAL}"},
      {std::string("a\0b\tc\nd\re\x7F", 10), 64, "a b c d e "},
      {"\xC2\x85next line\xC2\xA0nbsp", 64, " next line\xC2\xA0nbsp"},
      {"\xff\xc3(z", 64, "\xEF\xBF\xBD\xEF\xBF\xBD(z"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MachineText(c.text, c.max), c.fit) << c.text;
}

}  // namespace
}  // namespace report
