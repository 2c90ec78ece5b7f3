/*
 * Compares the whole markup of a small chart, and the twelve month names, with the exact text
 * expected.
 */
#include "report/html_chart.h"

#include <gtest/gtest.h>

#include <vector>

namespace report {
namespace {

TEST(SvgChart, ElementsWithWholeAndTenthCoordinatesAndEscapedTexts) {
  SvgChart chart(100, 50, "Сроки <ФН>");
  chart.Group("", Html::Escape("a \"b\""));
  chart.Rect("bar expired", 4, 10, 24, 2);
  // 12.25 is exact in binary, so its single decimal is a tie and goes to the even digit: "12.2",
  // not "12.3".
  chart.Text("", 12.25, 40, Html::Escape("<x>"));
  chart.EndGroup();
  chart.Group("critical", Html::Markup("t"));
  // Points are written to a tenth even when whole: 8 and 60 become "8.0,60.0", and 8.06 rounds to
  // "8.1".
  const std::vector<Point> points = {{8, 60}, {8.06, 16.0}};
  chart.Polyline("line", points);
  // Mixes both forms in one element: the centre is made of doubles, the radius is an int and stays
  // "3".
  chart.Circle("dot", points.back().x, points.back().y, 3);
  chart.EndGroup();
  chart.Line("axis", 0, 158, 100, 158);
  chart.NewLine();
  EXPECT_EQ(std::move(chart).Finish().str(),
            "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\" "
            "viewBox=\"0 0 100 50\" role=\"img\" aria-label=\"Сроки &lt;ФН&gt;\">\n"
            "<g><title>a &quot;b&quot;</title><rect class=\"bar expired\" x=\"4\" y=\"10\" width=\"24\" height=\"2\"/>"
            "<text x=\"12.2\" y=\"40\">&lt;x&gt;</text></g>\n"
            "<g class=\"critical\"><title>t</title><polyline class=\"line\" points=\"8.0,60.0 8.1,16.0\"/>"
            "<circle class=\"dot\" cx=\"8.1\" cy=\"16.0\" r=\"3\"/></g>\n"
            "<line class=\"axis\" x1=\"0\" y1=\"158\" x2=\"100\" y2=\"158\"/>\n</svg>\n");
}

TEST(MonthShortName, EveryMonth) {
  std::string all;
  for (int month = 1; month <= 12; ++month) all += std::string(MonthShortName(month)) + " ";
  EXPECT_EQ(all, "янв фев мар апр май июн июл авг сен окт ноя дек ");
}

}  // namespace
}  // namespace report
