/*
 * Checks how texts are escaped, which kinds of argument a format accepts (at compile time), and
 * how numbers and pieces of Html join.
 */
#include "report/html_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace report {
namespace {

TEST(Html, EscapeEveryMarkupCharacterAndNoControlCharacter) {
  struct Case {
    std::string text;
    const char* html;
  } cases[] = {
      {"ООО Ромашка", "ООО Ромашка"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"O'Brien & Co", "O&#39;Brien &amp; Co"},
      {"&lt;", "&amp;lt;"},
      {std::string("a\0b\x01\x7F", 5), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"tab\tline\nend\r", "tab\tline\nend\r"},
      {"\xff\xc3(", "\xEF\xBF\xBD\xEF\xBF\xBD("},
  };
  // AppendEscaped runs on an Html that already holds a tag, which shows that it keeps what is
  // there and adds the same text as Escape gives.
  for (const auto& c : cases) {
    EXPECT_EQ(Html::Escape(c.text).str(), c.html) << c.text;
    Html appended = Html::Markup("<td>");
    appended.AppendEscaped(c.text);
    EXPECT_EQ(appended.str(), std::string("<td>") + c.html) << c.text;
  }
}

// A text is never a format's argument: it has to be made Html first, escaped or marked.
static_assert(!HtmlArgument<std::string>);
static_assert(!HtmlArgument<std::string_view>);
static_assert(!HtmlArgument<const char*>);
// In C++ char is an arithmetic type, so the concept has to exclude it by name.
static_assert(!HtmlArgument<char>);
static_assert(HtmlArgument<Html&>);
static_assert(HtmlArgument<const size_t&>);
static_assert(HtmlArgument<double>);

TEST(Html, FormatPutsNumbersInTheirFormAndHtmlAsItIs) {
  const Html cell = Html::Escape("<b>");
  EXPECT_EQ(Html::Format("<td data-k=\"{}\">{}</td>", -3, cell).str(), "<td data-k=\"-3\">&lt;b&gt;</td>");
  // 2.25 lies exactly between 2.2 and 2.3 and rounds to the even digit. 9007199254740993 is 2^53 +
  // 1, which a double cannot hold, so the integer must be written without passing through one.
  EXPECT_EQ(Html::Format("{:.1f},{}", 2.25, 9007199254740993LL).str(), "2.2,9007199254740993");
  Html joined = Html::Markup("<p>") + Html::Escape("a & b");
  joined.AppendFormat("{}</p>", Html::Escape("'"));
  EXPECT_EQ(joined.str(), "<p>a &amp; b&#39;</p>");
}

}  // namespace
}  // namespace report
