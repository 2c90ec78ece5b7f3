// The page's charts (html.h, html_history.h) as inline SVG, written element by element:
// each chart is drawn in a fixed box (its viewBox) that the page shows at most that size
// and shrinks, whole, to a narrower window. Texts come in as Html (escaped by whoever made
// them); a coordinate is a whole number of pixels, or a fraction written to a tenth.
// Not safe for concurrent use.
#pragma once

#include <span>
#include <string_view>

#include "report/html_text.h"

namespace report {

// A coordinate or a length in the chart's box: an int is written as it is, a double
// with one decimal ("12.3"). Made implicitly, so that a call reads as the element does.
class Coordinate {
 public:
  Coordinate(int pixels) : value_(pixels), tenths_(false) {}
  Coordinate(double value) : value_(value), tenths_(true) {}
  void AppendTo(Html& out) const;

 private:
  double value_;
  bool tenths_;
};

// "янв" to "дек", for month 1 to 12: the marks under the charts' time axes.
std::string_view MonthShortName(int month);

struct Point {
  double x = 0, y = 0;
};

class SvgChart {
 public:
  // The start tag of a chart drawn in a width × height box, with the label read out for it.
  SvgChart(int width, int height, std::string_view label);

  // A group of elements with the title shown on hovering any of them ("" for no class),
  // up to EndGroup, which also ends the line.
  void Group(std::string_view css_class, const Html& title);
  void EndGroup();
  // The elements; "" for no class.
  void Text(std::string_view css_class, Coordinate x, Coordinate y, const Html& text);
  void Line(std::string_view css_class, Coordinate x1, Coordinate y1, Coordinate x2, Coordinate y2);
  void Rect(std::string_view css_class, Coordinate x, Coordinate y, Coordinate width, Coordinate height);
  void Polyline(std::string_view css_class, std::span<const Point> points);
  void Circle(std::string_view css_class, Coordinate cx, Coordinate cy, Coordinate r);
  // Ends a line of the markup.
  void NewLine();

  // The whole chart, ended.
  Html Finish() &&;

 private:
  // `<name class="...", or `<name` without a class.
  void Open(std::string_view name, std::string_view css_class);
  // ` name="value"`.
  void Attribute(std::string_view name, Coordinate value);

  Html svg_;
};

}  // namespace report
